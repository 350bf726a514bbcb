// Stands in for an EMS-specific monitor program, which Linux lacks: it hands
// its arguments to the command tool's entry with a non-zero EMS flag and the
// eight EMS hooks, as such a program does, so that "ems_monitor -monitor"
// runs the monitor with the EMS target. The hooks talk to no EMS: each call
// is appended, with its arguments and its result, to the file that
// CORVANE_EMS_RECORD names, and the file that CORVANE_EMS_CONTROL names is
// read on every call to decide the result:
//   refuse  the open hook fails (the connection is refused)
//   fail    the send hook fails (1; the connection stays)
//   drop    the connection is lost: send gives 2, check reports the loss and
//           opening fails while the word stays
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "qe_api.h"

namespace {

std::mutex g_record_lock;

// The words of the control file (empty when none is named or readable).
std::string control_words() {
    const char* path = std::getenv("CORVANE_EMS_CONTROL");
    if (path == nullptr || *path == '\0') return std::string();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return " " + text.str() + " ";
}

bool told(const char* word) {
    const std::string words = control_words();
    for (size_t at = words.find(word); at != std::string::npos; at = words.find(word, at + 1)) {
        const size_t end = at + std::strlen(word);
        const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(words[at - 1]));
        const bool ends = end >= words.size() || std::isspace(static_cast<unsigned char>(words[end]));
        if (starts && ends) return true;
    }
    return false;
}

// One line per call: hook name, argument and result, tab-separated; line
// breaks and tabs inside the argument are written as \n and \t.
void record(const char* hook, const std::string& argument, const std::string& result) {
    const char* path = std::getenv("CORVANE_EMS_RECORD");
    if (path == nullptr || *path == '\0') return;
    std::string line = hook;
    line += '\t';
    for (char c : argument) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\t')
            line += "\\t";
        else if (c != '\r')
            line += c;
    }
    line += '\t' + result + '\n';
    std::lock_guard<std::mutex> guard(g_record_lock);
    std::ofstream(path, std::ios::app | std::ios::binary) << line;
}

void hook_initialise() { record("initialise", "", "-"); }
void hook_set_node_name(const char* node) { record("node", node != nullptr ? node : "", "-"); }
int hook_open(int first_attempt) {
    const int result = told("refuse") || told("drop") ? 1 : 0;
    record("open", std::to_string(first_attempt), std::to_string(result));
    return result;
}
int hook_check() {
    const int result = told("drop") ? 1 : 0;
    record("check", "", std::to_string(result));
    return result;
}
void hook_begin_batch() { record("begin", "", "-"); }
int hook_send(const char* event) {
    const int result = told("drop") ? 2 : told("fail") ? 1 : 0;
    record("send", event != nullptr ? event : "", std::to_string(result));
    return result;
}
void hook_idle() { record("idle", "", "-"); }
void hook_close() { record("close", "", "-"); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: ems_monitor -monitor [switches of qe]\n"
                     "Stands in for an EMS-specific monitor program, which Linux lacks: runs the command\n"
                     "tool with the EMS hooks, records every hook call in the file named by\n"
                     "CORVANE_EMS_RECORD and reads the words refuse, fail and drop from the file named by\n"
                     "CORVANE_EMS_CONTROL on every call.\n");
        return 2;
    }
    const int status = QE_CMD(argc, argv, 1, hook_initialise, hook_set_node_name, hook_open, hook_check,
                              hook_begin_batch, hook_send, hook_idle, hook_close);
    return status == 0 ? 0 : 1;
}
