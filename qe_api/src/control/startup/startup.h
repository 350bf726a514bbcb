// The startup process: brings up the dispatcher and the monitor of one or
// more applications of the node with START PROCESS commands that bypass the
// dispatcher, attaching to each application's MIB in turn.
#pragma once

#include <cstdint>
#include <string>

// `application` and `instance` upper case; an empty application takes the
// list from QEV_STARTUP_APPL or from dat/qev_startup.ini. The first failed
// attach or start, 0 when all succeeded; a failure does not stop the
// starts that follow.
int32_t startup_main(const std::string& application, const std::string& instance);
void read_autostart(bool* start_dispatcher, bool* start_monitor);

// The tool's -startup switch: the application and instance given to the
// switch, else those of -application and -instance (`switch_application`
// empty). Its answers stay printed, so that whoever starts a node sees what
// was started. The status of startup_main.
int32_t startup_switch(const std::string& switch_application, const std::string& switch_instance,
                       const std::string& application, const std::string& instance);
