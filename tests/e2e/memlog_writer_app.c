/* A process that logs what it is told, for the memory-logging tests. It
 * attaches as <subsystem>_<program> and reads orders from standard input:
 *   burst <count> <length> <tag>  logs count lines "<tag> <i> xxx..." of
 *                                 exactly length characters (i from 0)
 *   slow <count> <length> <tag> <ms>  the same with a pause after each line
 *   line <text>                   logs the text
 * It prints "ok" after each order and detaches at the end of its input. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qe_api.h"

static char g_text[4096];

static void burst(int count, int length, const char *tag, int pause_ms) {
    if (length >= (int)sizeof g_text) length = (int)sizeof g_text - 1;
    for (int i = 0; i < count; ++i) {
        int n = snprintf(g_text, sizeof g_text, "%s %d ", tag, i);
        if (n > length) n = length;
        for (int k = n; k < length; ++k) g_text[k] = (char)('a' + k % 26);
        g_text[length] = '\0';
        qe_log(QE_SEV_INFO, 0, "%s", g_text);
        if (pause_ms > 0) usleep((useconds_t)pause_ms * 1000);
    }
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: memlog_writer_app <subsystem> <program>\n");
        return 2;
    }
    const int32_t status = qe_init(argv[1], argv[2], 0, NULL);
    if (status != 0) {
        printf("attach failed %d\n", status);
        return 1;
    }
    qe_setmode(QE_MODE_RUNNING); /* takes commands */
    printf("attached\n");
    fflush(stdout);
    char order[512];
    while (fgets(order, sizeof order, stdin) != NULL) {
        order[strcspn(order, "\n")] = '\0';
        int count = 0, length = 0, pause_ms = 0;
        char tag[64] = "";
        if (sscanf(order, "burst %d %d %63s", &count, &length, tag) == 3) {
            burst(count, length, tag, 0);
        } else if (sscanf(order, "slow %d %d %63s %d", &count, &length, tag, &pause_ms) == 4) {
            burst(count, length, tag, pause_ms);
        } else if (strncmp(order, "line ", 5) == 0) {
            qe_log(QE_SEV_INFO, 0, "%s", order + 5);
        }
        printf("ok\n");
        fflush(stdout);
    }
    qe_exit(0);
    return 0;
}
