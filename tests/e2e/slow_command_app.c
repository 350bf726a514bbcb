/*
 * A process whose command takes as long as its test wants: it attaches as
 * SLOW_APP (instance 0), and its command "HOLD <file>" answers only once
 * the file exists (the test creates it), with the line "slept". Any other
 * command goes on to the default commands (SHOW VERSION, STOP PROCESS).
 * With SLOW_APP_ATTACH_AFTER naming a file in its environment it attaches
 * only once that file exists, so a test can act while it runs unattached.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "qe_api.h"

/* Waits until the file exists; bounded, so that a test that never lets go
 * does not leave the process waiting. */
static void await_file(const char *path) {
    for (int i = 0; i < 120000 && access(path, F_OK) != 0; ++i) usleep(1000);
}

/* The first step of STOP PROCESS with SLOW_APP_STOP_AFTER: answers, says
 * so with the marker file, and waits for the release file. */
static void stop_in_two_steps(const char *release) {
    qe_response("stopping");
    char answered[512];
    snprintf(answered, sizeof answered, "%s.answered", release);
    FILE *marker = fopen(answered, "w");
    if (marker != NULL) fclose(marker);
    await_file(release);
}

static int32_t slow_command(char *command) {
    const char *stop_after = getenv("SLOW_APP_STOP_AFTER");
    if (stop_after != NULL && stop_after[0] != '\0' && strncasecmp(command, "STOP PROCESS", 12) == 0)
        stop_in_two_steps(stop_after);
    if (strncasecmp(command, "HOLD ", 5) != 0) return QE_STATUS_NOT_HANDLED;
    await_file(command + 5);
    qe_response("slept");
    return 0;
}

int main(void) {
    const char *attach_after = getenv("SLOW_APP_ATTACH_AFTER");
    if (attach_after != NULL && attach_after[0] != '\0') await_file(attach_after);
    const int32_t status = qe_init("SLOW", "APP", 0, slow_command);
    if (status != 0) {
        fprintf(stderr, "slow_command_app: attach failed with status %d\n", (int)status);
        return 1;
    }
    qe_setmode(QE_MODE_RUNNING);
    for (;;) pause();
}
