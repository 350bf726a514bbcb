// corvane_test_service: a small service for the service database stand-in
// (platform/service.h). Started by the database, it reports Start pending,
// Running, Stop pending and Stopped like a real service, and stops on the
// stop control. Tests use it to drive the service functions end to end.
//
//   corvane_test_service [--stop-delay MS]   run as a service (only when
//                                            started as one)
//   corvane_test_service --version           print this program's version texts
#include "platform/image_version.h"
#include "platform/service.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: corvane_test_service [--stop-delay MS] | --version\n"
                 "A test service for the service database that stands in for the Windows\n"
                 "service control manager; it runs only when the database starts it.\n");
}

}  // namespace

int main(int argc, char** argv) {
    int stop_delay_ms = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            platform::ImageVersion version;
            if (platform::read_own_image_version(version) != 0) {
                std::printf("no version\n");
                return 1;
            }
            std::printf("%s - %s\n", version.file_version.c_str(), version.comments.c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--stop-delay") == 0 && i + 1 < argc) {
            stop_delay_ms = std::atoi(argv[++i]);
        } else {
            usage();
            return 2;
        }
    }
    std::atomic<bool> stop{false};
    int rc = platform::run_service_dispatcher(
        [&](const std::vector<std::string>&) {
            platform::report_service_state(platform::kServiceStartPending);
            platform::report_service_state(platform::kServiceRunning);
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(stop_delay_ms));
        },
        [&](int control) {
            if (control == platform::kServiceControlStop) {
                platform::report_service_state(platform::kServiceStopPending);
                stop = true;
            }
        });
    if (rc != 0) {
        std::fprintf(stderr, "corvane_test_service: not started as a service\n");
        return 1;
    }
    platform::report_service_state(platform::kServiceStopped);
    return 0;
}
