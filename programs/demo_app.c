/*
 * demo_app - a sample application of the Corvane runtime.
 *
 * It attaches as DEMO_APP, reports mode Running, keeps three parameters up
 * to date, sends an event now and then, and answers one command of its own
 * (SHOW STATUS) besides the commands every process answers (SHOW VERSION,
 * SHOW COMMANDS, STOP PROCESS). STOP PROCESS ends it. Every tick it also
 * handles one simulated request: a registered object of class DEMO_REQUEST
 * (timeout 30 monitor passes) that moves through the contexts "received"
 * and "processing", logs its work and stays listed until the next request
 * is done, so that `qe SHOW OBJECTS INCLUDE CONTEXT` shows one. The
 * requests run when the setting DEMO_REQUESTS is TRUE (demo.sh sets it).
 *
 *   demo_app [instance]      (default 0, the instance `qe DEMO_APP ...` addresses)
 */
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include "qe_api.h"

static qe_prmdef_t ticks_param = {"DEMO_TICKS", qe_numberof, QE_STAT_SUM, -1};
static qe_prmdef_t queue_param = {"DEMO_QUEUE", qe_quantity, QE_STAT_MIN | QE_STAT_MAX, -1};
static qe_prmdef_t latency_param = {"DEMO_LATENCY", qe_meanvalue, QE_STAT_AVE, -1};

/* Written by the main loop, read by the command thread. */
static volatile int ticks = 0;
static volatile int queue_length = 0;

static const char *skip_blanks(const char *text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

/* Runs on the command thread. A command it does not take goes on to the
 * default commands (QE_STATUS_NOT_HANDLED); SHOW COMMANDS is answered by
 * both, so the list shows the application's own command too. */
static int32_t demo_command(char *command) {
    const char *text = skip_blanks(command);
    if (strncasecmp(text, "SHOW STATUS", 11) == 0) {
        qe_response("DEMO_APP is running: %d ticks, queue length %d", ticks, queue_length);
        /* An info line, so that its log severity can be seen at work. */
        qe_log(QE_SEV_INFO, 0, "SHOW STATUS answered at tick %d", ticks);
        return 0;
    }
    if (strncasecmp(text, "SHOW COMMANDS", 13) == 0) {
        qe_response("%s", "DEMO_APP's own command: SHOW STATUS");
    }
    return QE_STATUS_NOT_HANDLED;
}

/* One simulated request; `previous` holds the key of the last one, which
 * is deregistered once this one is under way. */
static void handle_request(int tick, char *previous) {
    char key[64];
    int32_t size = (int32_t)sizeof key;
    if (yotRegister(NULL, "DEMO", "REQUEST", 30, NULL, key, &size) != 0) return;
    yotContextPush("received", key);
    yotLog(key, "D", 0, "request %d received", tick);
    yotContextPush("processing", key);
    yotLog(key, "D", 0, "request %d processing, queue length %d", tick, queue_length);
    yotContextPop(key);
    yotContextPush("answered, waiting for the next request", key);
    if (previous[0] != '\0') yotDeregister(0, previous);
    snprintf(previous, 64, "%s", key);
}

int main(int argc, char **argv) {
    const int32_t instance = argc > 1 ? (int32_t)atoi(argv[1]) : 0;
    const int32_t status = qe_init("DEMO", "APP", instance, demo_command);
    if (status != 0) {
        fprintf(stderr, "demo_app: attach failed with status %d\n", (int)status);
        return 1;
    }
    qe_getprmid(&ticks_param);
    qe_getprmid(&queue_param);
    qe_getprmid(&latency_param);
    qe_setmode(QE_MODE_RUNNING);
    qe_log(QE_SEV_INFO, 0, "DEMO_APP running");

    char last_request[64] = "";
    char requests[16] = "";
    const int with_requests = qe_getconfig("DEMO_REQUESTS", "FALSE", requests, (int32_t)sizeof requests) == 0 &&
                              (requests[0] == 'T' || requests[0] == 't');
    for (;;) {
        ++ticks;
        if (with_requests) handle_request(ticks, last_request);
        queue_length = (ticks * 7) % 13;
        qe_updateprm(&ticks_param, 1);
        qe_updateprm(&queue_param, queue_length);
        qe_updateprm(&latency_param, 10 + ticks % 5);
        if (ticks % 30 == 0) qe_event(QE_SEV_INFO, 0, "DEMO_APP has run %d ticks", ticks);
        sleep(1);
    }
}
