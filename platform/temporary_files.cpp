#include "platform/temporary_files.h"

#include "platform/file_io.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>
#include <unordered_set>

namespace platform {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Allocated once and never freed: the exit handler runs after static
// objects may have gone.
std::unordered_set<std::string>& registered() {
    static auto* names = new std::unordered_set<std::string>;
    return *names;
}

void remove_registered() {
    for (const std::string& name : registered()) ::unlink(name.c_str());
}

void on_ending_signal(int signal) {
    // Only unlink here; the set is never changed while a signal can arrive
    // (the changes block these signals). SA_RESETHAND has put the default
    // action back, so the signal raised again ends the process once the
    // handler returns.
    const int saved = errno;
    remove_registered();
    errno = saved;
    ::raise(signal);
}

void install_handlers() {
    std::atexit(remove_registered);
    for (const int signal : kEndingSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals) sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

EndingSignalsHeld::~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

std::FILE* create_temporary_file(const std::string& path, const std::string& infix, std::string& created) {
    static const bool installed = (install_handlers(), true);
    (void)installed;
    EndingSignalsHeld held;
    std::FILE* file = create_file_beside(path, infix, created);
    if (file) registered().insert(created);
    return file;
}

void keep_when_process_ends(const std::string& path) {
    EndingSignalsHeld held;
    registered().erase(path);
}

}  // namespace platform
