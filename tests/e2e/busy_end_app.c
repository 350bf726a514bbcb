/* A process that ends while its threads still call the library. It attaches
 * as EL_APP, starts three threads that call the functions of one group in a
 * loop, sleeps 0.4 s, calls qe_exit(0) when its second argument is "exit",
 * and returns 0 from main with the threads still running.
 *   busy_end_app <group> exit|return
 * Groups: log, config, param, message, object, callback, mode. The log
 * group logs lines "ENDLOG <thread> <n> <filler> END" of 200 characters. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "qe_api.h"

typedef void (*loop_body_t)(int thread, int n);

static loop_body_t g_body;

static void log_body(int thread, int n) {
    char filler[160];
    memset(filler, 'a' + thread, sizeof filler - 1);
    filler[sizeof filler - 1] = '\0';
    qe_log(QE_SEV_INFO, 0, "ENDLOG %d %06d %s END", thread, n, filler);
}

static void config_body(int thread, int n) {
    char value[128];
    (void)thread;
    (void)n;
    qe_getconfig("QEV_APPL_NAME", NULL, value, (int32_t)sizeof value);
    qe_getconfig("EL_NO_SUCH_SETTING", "fallback", value, (int32_t)sizeof value);
}

static void param_body(int thread, int n) {
    qe_prmdef_t prm = {"EL_LOAD", qe_quantity, QE_STAT_NONE, -1};
    (void)thread;
    if (qe_getprmid_glb(0, "EL_APP", &prm) == 0) qe_updateprm_glb(&prm, n);
}

static void message_body(int thread, int n) {
    char text[256];
    (void)thread;
    (void)n;
    qe_msgtext(-999070, text, (int32_t)sizeof text);
    qe_msgid(-999070);
    qe_msgcode("QEV_PROCDIED");
    qe_msgsev(-999070);
}

static void object_body(int thread, int n) {
    char key[64], xml[512];
    int32_t size = (int32_t)sizeof key;
    (void)thread;
    (void)n;
    if (yotRegister(NULL, "EL", "JOB", 0, NULL, key, &size) != 0) return;
    yotContextPush("step one", key);
    yotContextPeek(key);
    size = (int32_t)sizeof xml;
    yotContextExport(key, xml, &size);
    yotContextPop(key);
    yotPoll(0, key);
    yotLog(key, "I", 0, "object %d", n);
    yotDeregister(0, key);
}

static int32_t module_callback(char *text) {
    (void)text;
    return 0;
}

static void callback_body(int thread, int n) {
    char name[32];
    (void)n;
    snprintf(name, sizeof name, "ELCB%d", thread);
    qe_installcb(0, name, module_callback);
    qe_removecb(0, name);
}

static void mode_body(int thread, int n) {
    static const int32_t modes[] = {QE_MODE_RUNNING, QE_MODE_SERVER, QE_MODE_CLIENT, QE_MODE_STANDBY};
    qe_setmode(modes[(thread + n) % 4]);
}

static void *loop(void *arg) {
    const int thread = (int)(long)arg;
    for (int n = 0;; ++n) g_body(thread, n);
    return NULL;
}

static const struct {
    const char *name;
    loop_body_t body;
} kGroups[] = {{"log", log_body},         {"config", config_body}, {"param", param_body},
               {"message", message_body}, {"object", object_body}, {"callback", callback_body},
               {"mode", mode_body}};

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: busy_end_app <group> exit|return\n");
        return 2;
    }
    for (size_t i = 0; i < sizeof kGroups / sizeof kGroups[0]; ++i)
        if (strcmp(argv[1], kGroups[i].name) == 0) g_body = kGroups[i].body;
    if (g_body == NULL) {
        fprintf(stderr, "busy_end_app: no group %s\n", argv[1]);
        return 2;
    }
    const int32_t status = qe_init("EL", "APP", 0, NULL);
    if (status != 0) {
        fprintf(stderr, "busy_end_app: attach failed with status %d\n", (int)status);
        return 1;
    }
    qe_setmode(QE_MODE_RUNNING);
    for (long t = 0; t < 3; ++t) {
        pthread_t thread;
        pthread_create(&thread, NULL, loop, (void *)t);
        pthread_detach(thread);
    }
    usleep(400 * 1000);
    if (strcmp(argv[2], "exit") == 0) qe_exit(0);
    return 0;
}
