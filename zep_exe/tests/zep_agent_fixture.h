// The agent's end-to-end tests: the agent program, applications of the
// node (probe targets, a monitor) and the command tool as real processes in
// a temporary installation, and a small fake proxy in the test process,
// served by the test's own poll pumping.
#pragma once

#include "drumvelle_common/event_object.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"
#include "zep_exe/protocol/zep_message.h"
#include "zep_exe/tests/zep_net_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zep_agent_test {

using zep_test::pump_until;

inline std::string bin(const std::string& name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

// One protocol message as the fake proxy received it.
struct Received {
    int32_t service = 0;
    std::map<int32_t, std::string> strings;
    std::map<int32_t, int32_t> ints;
    bool has(int32_t field) const { return strings.count(field) || ints.count(field); }
    std::string str(int32_t field) const {
        auto it = strings.find(field);
        return it == strings.end() ? std::string() : it->second;
    }
};

// A proxy that records what agents send, answers agentDisconnecting with
// disconnect (unless told not to) and sends what a test asks for.
class FakeProxy : public Tcp_cnx_server {
  public:
    explicit FakeProxy(int port = 0) : Tcp_cnx_server(port, nullptr) {}
    ~FakeProxy() override { close_cnx(); }

    void message_handler(const char* payload, size_t size, Tcp_cnx_client_srv* cnx, void*) override {
        ZepMessage m;
        Received r;
        if (payload && m.parse(payload, size)) {
            r.service = m.service_id();
            // Every field id the protocol knows, read both ways.
            for (int32_t id : {180, 190, 191, 200, 203, 500, 501, 502, 504, 505, 506, 530, 600, 601, 602, 603}) {
                std::string s;
                int32_t i = 0;
                if (m.get_int(id, i)) r.ints[id] = i;
                if (m.get_string(id, s)) r.strings[id] = s;
            }
        }
        if (r.service == kZepUpdateNodeNameConnect) cnx->mark_greeted();
        received.push_back(r);
        if (r.service == kZepAgentDisconnecting && answer_disconnecting) {
            ZepMessage reply;
            reply.set_service(kZepDisconnect);
            cnx->send(reply.text(), reply.length(), nullptr);
        }
    }
    void cnx_event(Tcp_cnx* cnx, int reason, void**) override {
        if (reason == kCnxClientAccepted) {
            agent = static_cast<Tcp_cnx_client_srv*>(cnx);
            ++accepted;
        }
        if (reason == kCnxClientRemoved && cnx == agent) agent = nullptr;
    }

    // Sends a message to the connected agent; false without one.
    bool Send(ZepMessage& m) {
        if (!agent) return false;
        return agent->send(m.text(), m.length(), nullptr) == 0;
    }
    bool SendRaw(const std::string& payload) {
        return agent && agent->send(payload.data(), payload.size(), nullptr) == 0;
    }
    bool EventOn(int32_t mode) {
        ZepMessage m;
        m.set_service(kZepEventOn);
        m.add_int(kFldEventMode, mode);
        return Send(m);
    }
    bool Command(const std::string& text, int32_t consumer) {
        ZepMessage m;
        m.set_service(kZepCommand);
        m.add_string(kFldCommand, text);
        m.add_int(kFldConsumerId, consumer);
        return Send(m);
    }

    int Count(int32_t service) const {
        int n = 0;
        for (const Received& r : received) n += r.service == service;
        return n;
    }
    // Events (service 101) whose compact text parses, in arrival order.
    std::vector<EventObject> Events() const {
        std::vector<EventObject> out;
        for (const Received& r : received) {
            if (r.service != kZepEvent) continue;
            EventObject e;
            if (e.Parse(r.str(kFldEventStringRepr).c_str()) == 0) out.push_back(e);
        }
        return out;
    }
    int EventsWith(const std::string& text) const {
        int n = 0;
        for (const EventObject& e : Events()) n += std::string(e.message.CStr()).find(text) != std::string::npos;
        return n;
    }

    std::vector<Received> received;
    Tcp_cnx_client_srv* agent = nullptr;
    int accepted = 0;
    bool answer_disconnecting = true;
};

// A program with its output in a file, its standard input a pipe kept open
// until the end, and environment changes of its own; killed at the end
// when still running.
class Program {
  public:
    Program(const std::vector<std::string>& args, const std::string& output,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            dup2(in[0], 0);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        stdin_ = in[1];
    }
    ~Program() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) corvane_test::kill_child(pid_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    pid_t pid() const { return pid_; }
    void signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }
    // The exit code (128 + signal) once it ended, -1 while it runs.
    int exit_code() {
        if (pid_ <= 0) return code_;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int code_ = -1;
};

}  // namespace zep_agent_test
