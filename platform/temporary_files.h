// Temporary files that go however the process ends: at its exit, and when
// SIGTERM, SIGINT or SIGHUP ends it. The signal handler only calls unlink
// on the names registered, then the signal ends the process as it would
// have; a signal the process ignores stays ignored. For programs of one
// thread (the compilers): a change blocks the signals in its thread only.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

namespace platform {

// Creates a new file as create_file_beside (platform/file_io.h) does and
// registers it for removal, the ending signals held off in between, so that
// no signal leaves it behind. The first call installs the handlers. The
// stream, its name in `created`; null with errno set on failure.
std::FILE* create_temporary_file(const std::string& path, const std::string& infix, std::string& created);

// Forgets `path` again (it was renamed to its final name, or removed).
void keep_when_process_ends(const std::string& path);

// Holds SIGTERM, SIGINT and SIGHUP off in this thread for its lifetime
// (one that arrives meanwhile acts when it ends): for steps that must not
// be cut in two, such as renaming a set of files.
class EndingSignalsHeld {
  public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  private:
    sigset_t old_;
};

}  // namespace platform
