// qev_dsi: logs the parameter values of an application and of the agent
// nodes of a proxy into DSI logfile sets.
#include "dsi/dsi_program.h"

int main(int argc, char** argv) {
    // Static, so that the exit handler registered at start-up finds it alive.
    static DsiProgram program;
    return program.Main(argc, argv);
}
