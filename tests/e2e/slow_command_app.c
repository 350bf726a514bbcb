/*
 * A process whose command takes as long as its test wants: it attaches as
 * SLOW_APP (instance 0), and its command "HOLD <file>" answers only once
 * the file exists (the test creates it), with the line "slept". Any other
 * command goes on to the default commands (SHOW VERSION, STOP PROCESS).
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "qe_api.h"

static int32_t slow_command(char *command) {
    if (strncasecmp(command, "HOLD ", 5) != 0) return QE_STATUS_NOT_HANDLED;
    const char *path = command + 5;
    /* Bounded: a test that never lets go does not leave the process busy. */
    for (int i = 0; i < 120000 && access(path, F_OK) != 0; ++i) usleep(1000);
    qe_response("slept");
    return 0;
}

int main(void) {
    const int32_t status = qe_init("SLOW", "APP", 0, slow_command);
    if (status != 0) {
        fprintf(stderr, "slow_command_app: attach failed with status %d\n", (int)status);
        return 1;
    }
    qe_setmode(QE_MODE_RUNNING);
    for (;;) pause();
}
