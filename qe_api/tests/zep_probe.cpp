// A program of the agent's kind for the tests of the MIB access interface:
// it links libqe_api.so and reaches the interface only through
// qev_zep_interface.h.
//
//   qe_zep_probe target <name> [server]
//     attaches as <name> 0 (QEV_APPL_NAME names the application), prints
//     READY and serves commands until standard input ends: SHOW MARK
//     answers "mark of <name>", SEND EVENT sends a warning event, HANG never
//     ends its command (and prints HANGING), HOLD <file> answers "held" once
//     the file exists (at most a minute), ASYNC answers later from another
//     thread through f7, f6 and f17. With server (a stand-in dispatcher) it takes mode Server
//     and answers every command with "got <command>".
//   qe_zep_probe stream <name> <milliseconds>
//     attaches as <name> 0 and, until standard input ends, sends the event
//     "stream event <n> of <name>" (n = 1, 2, ...) every <milliseconds>,
//     printing "sent <n> accepted" or "sent <n> refused" after each: the
//     runtime logs when events stop being stored (gate closed, or too many
//     unread) and when they are stored again, and the probe follows that.
//   qe_zep_probe burst <name> <count> <milliseconds>
//     a short job: attaches as <name> 0, sends the events "burst event <n>
//     of run <pid>" (n = 1 .. count) <milliseconds> apart, printing "sent
//     <n> accepted" or "sent <n> refused" as stream does, and ends with
//     qe_exit(0).
//   qe_zep_probe script <step>...
//     runs the steps in order, printing one line per result:
//       attach <name>        qe_init as <name> 0          -> attach <rc>
//       f1                   -> f1 <f1()> <f2()>
//       f3 <kind> <version>  -> f3 <rc>
//       f4
//       f5 <text>            -> f5 <rc>
//       f8 <text>            -> f8 <rc> <answer>
//       f14 <op> [<text>]    -> for op 7: f14 <text>
//       f15 <text>           -> f15 <rc> <answer>
//       f16                  f16 on a null text and a null pointer -> f16 ok
//       collect <kind> <seconds> <until>
//                            every 250 ms f10 (kind 0) and f11; prints
//                            "msg <text>" per entry until one contains
//                            <until> (- for none) or the time is over
//       clock                -> clock <milliseconds of the monotonic clock>
//     Answers print CR and LF as \r and \n.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

#include "gen_op_api.h"
#include "qe_api.h"
#include "qev_zep_interface.h"

namespace {

std::string g_name;
bool g_server = false;

std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '\r')
            out += "\\r";
        else if (*p == '\n')
            out += "\\n";
        else
            out += *p;
    }
    return out;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int32_t serve(char* command) {
    const std::string text = command != nullptr ? command : "";
    if (g_server) {
        qe_response("got %s", text.c_str());
        return 0;
    }
    if (text == "SHOW MARK") {
        qe_response("mark of %s", g_name.c_str());
        return 0;
    }
    if (text == "SEND EVENT") {
        qe_event('W', 0, "probe event of %s", g_name.c_str());
        return 0;
    }
    if (text == "HANG") {
        qe_continue();
        say("HANGING");
        return 0;
    }
    if (text.rfind("HOLD ", 0) == 0) {
        const std::string path = text.substr(5);
        for (int i = 0; i < 6000 && access(path.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        qe_response("held");
        return 0;
    }
    if (text == "ASYNC") {
        const int32_t issuer = f7();
        std::thread([issuer] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            f6(issuer, 0, "async line %s one");
            f6(issuer, 1, "async line %d", 2);
            f17(0, issuer);
        }).detach();
        return 0;
    }
    return 999077;
}

int run_target(int argc, char** argv) {
    g_name = argc > 2 ? argv[2] : "ZAPP";
    g_server = argc > 3 && std::strcmp(argv[3], "server") == 0;
    const int32_t status = qe_init(nullptr, g_name.c_str(), 0, serve);
    if (status != 0) {
        say("attach " + std::to_string(status));
        return 1;
    }
    qe_setmode(g_server ? QE_MODE_SERVER : QE_MODE_RUNNING);
    say("READY");
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    qe_exit(0);
    return 0;
}

// What the runtime logged about the event being sent now.
std::atomic<bool> g_refused_now{false};
std::atomic<bool> g_stored_again{false};

void stream_log_hook(const char* line) {
    if (line == nullptr) return;
    if (std::strstr(line, "Messages not forwarded") != nullptr || std::strstr(line, "Failed to insert event") != nullptr)
        g_refused_now = true;
    if (std::strstr(line, "Message successfully forwarded") != nullptr) g_stored_again = true;
}

// Sends the numbered event `n` with `text` and prints whether the runtime
// stored it. The runtime reports only changes: an event is stored until it
// says otherwise, and `storing` carries what it said last.
void send_numbered(int n, const std::string& text, bool& storing) {
    g_refused_now = false;
    g_stored_again = false;
    qe_event('W', 0, "%s", text.c_str());
    bool stored = storing;
    if (g_refused_now) {
        stored = storing = false;
    } else if (g_stored_again) {
        stored = storing = true;
    }
    say("sent " + std::to_string(n) + (stored ? " accepted" : " refused"));
}

// Attaches as g_name 0 with the log hook that follows the storing of events.
bool attach_sender() {
    const int32_t status = op_init(nullptr, g_name.c_str(), 0, serve, stream_log_hook);
    if (status != 0) {
        say("attach " + std::to_string(status));
        return false;
    }
    qe_setmode(QE_MODE_RUNNING);
    say("READY");
    return true;
}

int run_burst(int argc, char** argv) {
    g_name = argc > 2 ? argv[2] : "ZJOB";
    const int count = argc > 3 ? std::atoi(argv[3]) : 5;
    const int period_ms = argc > 4 ? std::atoi(argv[4]) : 30;
    if (!attach_sender()) return 1;
    bool storing = true;
    for (int n = 1; n <= count; ++n) {
        send_numbered(n, "burst event " + std::to_string(n) + " of run " + std::to_string(getpid()), storing);
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
    }
    qe_exit(0);
    return 0;
}

int run_stream(int argc, char** argv) {
    g_name = argc > 2 ? argv[2] : "ZSEQ";
    const int period_ms = argc > 3 ? std::atoi(argv[3]) : 200;
    if (!attach_sender()) return 1;
    std::atomic<bool> ending{false};
    std::thread sender([&] {
        bool storing = true;
        for (int n = 1; !ending; ++n) {
            send_numbered(n, "stream event " + std::to_string(n) + " of " + g_name, storing);
            std::this_thread::sleep_for(std::chrono::milliseconds(period_ms > 0 ? period_ms : 200));
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    ending = true;
    sender.join();
    qe_exit(0);
    return 0;
}

void collect(int32_t kind, int seconds, const std::string& until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (kind == 0) {
            int32_t active = 0;
            f10(250, &active);
        }
        qev_msg_list_t list{0, nullptr};
        int32_t count = 0, more = 0;
        const int32_t rc = f11(&list, kind, 0, 0, &count, &more);
        if (rc != 0) say("f11 " + std::to_string(rc));
        bool done = false;
        for (int32_t i = 0; i < list.count; ++i) {
            say(std::string("msg ") + escaped(list.texts[i]));
            if (until != "-" && std::strstr(list.texts[i], until.c_str()) != nullptr) done = true;
        }
        f12(&list);
        if (done) return;
    }
}

int run_script(int argc, char** argv) {
    auto arg = [&](int i) { return std::string(i < argc ? argv[i] : ""); };
    for (int i = 2; i < argc;) {
        const std::string step = argv[i++];
        if (step == "attach") {
            say("attach " + std::to_string(qe_init(nullptr, arg(i++).c_str(), 0, serve)));
        } else if (step == "f1") {
            say("f1 " + std::to_string(f1()) + " " + std::to_string(f2()));
        } else if (step == "f3") {
            const int32_t kind = std::atoi(arg(i).c_str());
            const int32_t version = std::atoi(arg(i + 1).c_str());
            i += 2;
            say("f3 " + std::to_string(f3(kind, version)));
        } else if (step == "f4") {
            f4();
        } else if (step == "f5") {
            say("f5 " + std::to_string(f5(arg(i++).c_str())));
        } else if (step == "f8") {
            char* answer = nullptr;
            const int32_t rc = f8(arg(i++).c_str(), &answer);
            say("f8 " + std::to_string(rc) + " " + escaped(answer));
            f16(&answer);
        } else if (step == "f14") {
            const int32_t op = std::atoi(arg(i++).c_str());
            char text[QEV_ZEP_ADMIN_TEXT_SIZE] = "";
            if (op == 4 || op == 7) std::snprintf(text, sizeof text, "%s", arg(i++).c_str());
            f14(op, text);
            if (op == 7) say("f14 " + std::string(text));
        } else if (step == "f15") {
            char* answer = nullptr;
            const int32_t rc = f15(arg(i++).c_str(), &answer);
            say("f15 " + std::to_string(rc) + " " + escaped(answer));
            f16(&answer);
        } else if (step == "f16") {
            char* none = nullptr;
            f16(&none);
            f16(nullptr);
            say(none == nullptr ? "f16 ok" : "f16 changed");
        } else if (step == "clock") {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            say("clock " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
        } else if (step == "collect") {
            const int32_t kind = std::atoi(arg(i).c_str());
            const int seconds = std::atoi(arg(i + 1).c_str());
            const std::string until = arg(i + 2);
            i += 3;
            collect(kind, seconds, until);
        } else {
            say("unknown step " + step);
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "target") == 0) return run_target(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "script") == 0) return run_script(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "stream") == 0) return run_stream(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "burst") == 0) return run_burst(argc, argv);
    std::fprintf(stderr,
                 "usage: %s target <name> [server] | stream <name> <milliseconds> | burst <name> <count> "
                 "<milliseconds> | script <step>...\n",
                 argv[0]);
    return 2;
}
