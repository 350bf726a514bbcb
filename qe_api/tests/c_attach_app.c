/*
 * A small C application as users write them: it attaches through the
 * public headers and libqe_api.so, reports what it got, and leaves the way
 * its arguments say. Used by the attach tests.
 *
 *   c_attach_app <how> <program> <instance> <leave>
 *     how:   qe_init (no subsystem) or program_init (op_program_init)
 *     leave: exit (qe_exit 0), return (return from main), hold (wait for a
 *            line on standard input, then qe_exit 0), hold-return (wait
 *            for the line, then return), running-hold (set mode Running,
 *            then hold), directives (log, send events, wait and change
 *            modes with code 4242, print DIRECTIVES DONE, then hold),
 *            waiting (at each line: qe_waiting, then
 *            qe_resume, printing WAITING and RESUMED <previous state>,
 *            then qe_exit 0), exit:N (qe_exit N; when that returns, print
 *            AFTER EXIT and return 0)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "gen_op_api.h"
#include "qe_api.h"

/* Besides logging each command: QUIT NOW answers and leaves with
 * qe_exit(0) before the command completes; HANG answers and never returns
 * and prints HANGING (the test then kills the process). */
static int32_t command_callback(char *command) {
    qe_log('I', 0, "command %s", command);
    if (strncmp(command, "QUIT NOW", 8) == 0) {
        qe_response("quitting");
        qe_exit(0);
    } else if (strncmp(command, "HANG", 4) == 0) {
        qe_response("hanging");
        printf("HANGING\n");
        fflush(stdout);
        for (;;) sleep(1);
    }
    return 0;
}

static void wait_for_line(void) {
    char line[64];
    if (fgets(line, sizeof line, stdin) == NULL) return;
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s qe_init|program_init <program> <instance> <leave>\n", argv[0]);
        return 2;
    }
    const char *how = argv[1];
    const char *program = argv[2];
    int32_t instance = (int32_t)atoi(argv[3]);
    const char *leave = argv[4];
    int32_t status;

    if (strcmp(how, "program_init") == 0)
        status = op_program_init(program, instance, NULL);
    else
        status = qe_init(NULL, program, instance, command_callback);

    printf("ATTACH %d %s %d\n", (int)status, op_get_program_name(), (int)op_get_instance());
    fflush(stdout);
    qe_log('I', 0, "application line of %s", op_get_program_name());

    if (strcmp(leave, "directives") == 0) {
        /* Every call that meets a message definition, with code 4242 whose
         * text is full of directives; the only argument is "D1". */
        const int32_t code = 4242;
        qe_log('I', code, NULL);
        qe_log('E', code, "disk %s", "D1");
        qe_loge('W', code, "extra", NULL);
        qe_log('I', code, "");
        qe_event('W', code, NULL);
        qe_event('E', code, "disk %s", "D1");
        qe_waiting(code, NULL);
        qe_resume();
        qe_setmode(QE_MODE_TERMINATED); /* refused: its line has a framework code */
        qe_setmode(QE_MODE_SERVER);
        qe_setmode(QE_MODE_RUNNING);
        printf("DIRECTIVES DONE\n");
        fflush(stdout);
        leave = "hold";
    }
    if (strcmp(leave, "running-hold") == 0) {
        qe_setmode(QE_MODE_RUNNING);
        leave = "hold";
    }
    if (strcmp(leave, "waiting") == 0) {
        wait_for_line();
        qe_waiting(0, "waiting for %s", "the operator");
        printf("WAITING\n");
        fflush(stdout);
        wait_for_line();
        printf("RESUMED %d\n", (int)qe_resume());
        fflush(stdout);
        leave = "hold";
    }
    if (strcmp(leave, "hold-return") == 0) {
        wait_for_line();
    } else if (strcmp(leave, "hold") == 0) {
        wait_for_line();
        qe_exit(0);
    } else if (strcmp(leave, "exit") == 0) {
        qe_exit(0);
    } else if (strncmp(leave, "exit:", 5) == 0) {
        qe_exit((int32_t)atoi(leave + 5));
        printf("AFTER EXIT\n");
        fflush(stdout);
    }
    return 0;
}
