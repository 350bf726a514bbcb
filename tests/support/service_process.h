// Ending the process of a service of the test's service database at the
// end of a test. The database, like a pid a test remembered, may still name
// a process that has ended; on a busy machine its pid soon belongs to
// another program, often a process of another test running beside this
// one. Only a process that runs as a service of this database is killed:
// the service console starts every service with QEV_SERVICE_NAME in its
// environment, beside the QEV_SERVICE_DIR it inherits.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

#include "platform/service.h"
#include "tests/support/temp_installation.h"

namespace corvane_test {

// Whether the process `pid` runs as a service of the database in use
// (`platform::service_dir()`); `name` narrows it to one service.
inline bool runs_as_service(pid_t pid, const std::string& name = "") {
    if (pid <= 0) return false;
    const std::string environment = read_file("/proc/" + std::to_string(pid) + "/environ");
    bool of_database = false;
    bool as_service = false;
    size_t from = 0;
    while (from < environment.size()) {
        size_t end = environment.find('\0', from);
        if (end == std::string::npos) end = environment.size();
        const std::string entry = environment.substr(from, end - from);
        if (entry == "QEV_SERVICE_DIR=" + platform::service_dir()) of_database = true;
        if (entry.rfind("QEV_SERVICE_NAME=", 0) == 0 && (name.empty() || entry == "QEV_SERVICE_NAME=" + name))
            as_service = true;
        from = end + 1;
    }
    return of_database && as_service;
}

// Kills the process the database records for the service `name`, when it
// still runs as that service.
inline void kill_service(const std::string& name) {
    platform::ServiceRecord record;
    if (platform::service_query(name, record) == 0 && runs_as_service(record.pid, name)) ::kill(record.pid, SIGKILL);
}

// Kills a process a test remembered as a service's, when it still runs as
// a service of the database.
inline void kill_service_process(pid_t pid) {
    if (runs_as_service(pid)) ::kill(pid, SIGKILL);
}

}  // namespace corvane_test
