/*
 * A process with a dynamic parameter: it attaches as STOR_APP (instance 0),
 * defines the parameter STOCK_LEVEL of the class STORE for the store NORTH,
 * registers one object of the class STOR_SHELF and reports mode Running.
 * With an argument "release" it gives the parameter back when STOP PROCESS
 * comes, answering "STOCK_LEVEL released, status <n>", before the default
 * command ends it; without, it leaves the parameter to the monitor.
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "qe_api.h"
#include "qe_dynpar.h"

static qe_prmdef_t stock_level_tpl = {"STOCK_LEVEL", qe_quantity, QE_STAT_NONE, -1};
static qe_prmdef_t north_stock_level = {"STOCK_LEVEL", qe_quantity, QE_STAT_NONE, -1};
static int release_at_stop = 0;

static int32_t store_command(char *command) {
    while (*command == ' ' || *command == '\t') ++command;
    if (release_at_stop && strncasecmp(command, "STOP PROCESS", 12) == 0)
        qe_response("STOCK_LEVEL released, status %d", (int)qe_remove_dynprm(&north_stock_level));
    return QE_STATUS_NOT_HANDLED;
}

int main(int argc, char **argv) {
    /* A started process's command line begins with its process name. */
    for (int i = 1; i < argc; ++i) release_at_stop |= strcasecmp(argv[i], "release") == 0;
    int32_t status = qe_init("STOR", "APP", 0, store_command);
    if (status != 0) {
        fprintf(stderr, "dynprm_app: attach failed with status %d\n", (int)status);
        return 1;
    }
    status = qe_init_dynprm("STORE", "NORTH", &stock_level_tpl, &north_stock_level);
    if (status != 0) {
        fprintf(stderr, "dynprm_app: qe_init_dynprm failed with status %d\n", (int)status);
        return 2;
    }
    qe_updateprm(&north_stock_level, 42);
    char key[64];
    int32_t size = (int32_t)sizeof key;
    status = yotRegister(NULL, "STOR", "SHELF", 0, NULL, key, &size);
    if (status != 0) {
        fprintf(stderr, "dynprm_app: yotRegister failed with status %d\n", (int)status);
        return 3;
    }
    qe_setmode(QE_MODE_RUNNING);
    for (;;) pause();
}
