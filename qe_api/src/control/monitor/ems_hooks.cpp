// Storage of the EMS hooks handed to the command tool's entry.
#include "control/monitor/ems_hooks.h"

namespace {
EmsHooks g_hooks;
int g_ems_flag = 0;
}  // namespace

void set_ems_hooks(int ems_flag, const EmsHooks& hooks) {
    g_ems_flag = ems_flag;
    g_hooks = hooks;
}

const EmsHooks& ems_hooks() { return g_hooks; }
int ems_flag() { return g_ems_flag; }
