// corvane_service: the node's service console, standing in for the system's
// service control tool that Linux lacks. It starts, stops and shows the
// services of the service database (platform/service.h).
//
//   corvane_service start NAME   starts the service (its program runs detached)
//   corvane_service stop NAME    sends the service the stop control
//   corvane_service query NAME   shows the service's record and state
//
// Exit code 0 on success, 1 when the database refuses, 2 for a wrong command
// line.
#include "platform/last_error.h"
#include "platform/service.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: corvane_service start|stop|query NAME\n"
                 "The service console of the node: starts, stops and shows services of the\n"
                 "service database. It stands in for the system's service control tool,\n"
                 "which Linux lacks.\n");
}

const char* state_name(int state) {
    switch (state) {
        case platform::kServiceStopped:
            return "STOPPED";
        case platform::kServiceStartPending:
            return "START_PENDING";
        case platform::kServiceStopPending:
            return "STOP_PENDING";
        case platform::kServiceRunning:
            return "RUNNING";
        case platform::kServiceContinuePending:
            return "CONTINUE_PENDING";
        case platform::kServicePausePending:
            return "PAUSE_PENDING";
        case platform::kServicePaused:
            return "PAUSED";
        default:
            return "UNKNOWN";
    }
}

const char* start_type_name(int type) {
    switch (type) {
        case platform::kServiceAutoStart:
            return "AUTO_START";
        case platform::kServiceDemandStart:
            return "DEMAND_START";
        case platform::kServiceDisabled:
            return "DISABLED";
        default:
            return "UNKNOWN";
    }
}

int failed(const char* command, const std::string& name, int rc) {
    std::fprintf(stderr, "corvane_service: %s %s failed: %s\n", command, name.c_str(),
                 platform::error_text(-rc).c_str());
    return 1;
}

int query(const std::string& name) {
    platform::ServiceRecord record;
    int rc = platform::service_query(name, record);
    if (rc != 0) return failed("query", name, rc);
    std::printf("SERVICE_NAME: %s\n", record.name.c_str());
    std::printf("DISPLAY_NAME: %s\n", record.display_name.c_str());
    std::printf("STATE: %d %s\n", record.state, state_name(record.state));
    std::printf("PID: %d\n", static_cast<int>(record.pid));
    std::printf("START_TYPE: %d %s\n", record.start_type, start_type_name(record.start_type));
    std::printf("ACCOUNT: %s\n", record.account.c_str());
    std::printf("IMAGE: %s\n", record.image.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || argv[2][0] == '\0') {
        usage();
        return 2;
    }
    const std::string command = argv[1], name = argv[2];
    if (command == "query") return query(name);
    int rc;
    if (command == "start") {
        rc = platform::service_start(name);
    } else if (command == "stop") {
        rc = platform::service_stop(name);
    } else {
        usage();
        return 2;
    }
    if (rc != 0) return failed(command.c_str(), name, rc);
    std::printf("%s: %s\n", name.c_str(), command == "start" ? "START_PENDING" : "STOP_PENDING");
    return 0;
}
