// An application of a test's own in its temporary installation, and the
// application's MIB as the test sees it; for suites that link the framework
// library.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mib/mib_manager.h"
#include "tests/support/temp_installation.h"

namespace corvane_test {

// Gives the installation an empty registry file and sets the environment of
// the programs: a unique application name ("<prefix><pid>", keeping parallel
// tests apart), log files in `log_dir` and not on standard output, no
// instance. Returns the application name.
inline std::string prepare_test_application(TempInstallation& install, const std::string& prefix,
                                            const std::string& log_dir) {
    install.write("registry.reg", "Windows Registry Editor Version 5.00\n");
    const std::string app = prefix + std::to_string(getpid() % 1000000);
    install.set_env("QEV_APPL_NAME", app);
    install.set_env("QEV_LOG_TO_STDOUT", "NO");
    install.set_env("QEV_LOG_DIR", log_dir);
    unsetenv("QEV_APPL_INSTANCE");
    return app;
}

// Connects to the MIB of `app` on first use (after a program of the test
// created it) and leaves it unlocked; `index` is -1 until then and keeps the
// MIB's index after. Null while there is no such MIB.
inline CMibDescriptor* connect_test_mib(const std::string& app, int32_t& index) {
    if (index < 0) {
        int32_t found = -1;
        if (ConnectMib(app.c_str(), "", &found, true) != 0) return nullptr;
        mib_unlock(found);
        index = found;
    }
    return mib_get_descriptor(index);
}

}  // namespace corvane_test
