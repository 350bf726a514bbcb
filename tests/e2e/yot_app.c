/*
 * A C program that registers objects without attaching itself, driven by
 * lines on standard input; each command prints one answer line. Used by the
 * object registration tests.
 *
 *   reg <module> <class> <timer> <parent|-> <size>  -> REG <status> <size> <key>
 *   nullbuf                                         -> NULLBUF <status>
 *   dereg <key> | poll <timer> <key> | pop <key>     -> OK
 *   log <key> <sev> <text> | event <key> <sev> <text> | push <key> <text>
 *   peek <key>                                      -> PEEK <text|(null)>
 *   export <key> <size>                             -> EXPORT <size> <text>
 *   import <key> <xml>                              -> OK
 *   exit                                            -> qe_exit(0)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qe_api.h"

static char *word(char **rest) {
    char *start = *rest;
    while (*start == ' ') ++start;
    char *end = start;
    while (*end != '\0' && *end != ' ') ++end;
    if (*end != '\0') *end++ = '\0';
    *rest = end;
    return start;
}

int main(void) {
    static char line[20000];
    setvbuf(stdout, NULL, _IOLBF, 0);
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        char *rest = line;
        const char *cmd = word(&rest);
        if (strcmp(cmd, "reg") == 0) {
            const char *module = word(&rest), *cls = word(&rest);
            int32_t timer = (int32_t)atoi(word(&rest));
            const char *parent = word(&rest);
            int32_t size = (int32_t)atoi(word(&rest));
            char key[256] = "";
            int32_t status = yotRegister(NULL, strcmp(module, "-") == 0 ? NULL : module, cls, timer,
                                         strcmp(parent, "-") == 0 ? "" : parent, key, &size);
            printf("REG %d %d %s\n", (int)status, (int)size, key);
        } else if (strcmp(cmd, "nullbuf") == 0) {
            int32_t size = 64;
            printf("NULLBUF %d\n", (int)yotRegister(NULL, "mod", "cls", 0, "", NULL, &size));
        } else if (strcmp(cmd, "dereg") == 0) {
            yotDeregister(0, word(&rest));
            printf("OK\n");
        } else if (strcmp(cmd, "poll") == 0) {
            int32_t timer = (int32_t)atoi(word(&rest));
            yotPoll(timer, word(&rest));
            printf("OK\n");
        } else if (strcmp(cmd, "log") == 0 || strcmp(cmd, "event") == 0) {
            const char *key = word(&rest), *sev = word(&rest);
            if (strcmp(cmd, "log") == 0)
                yotLog(key, sev, 0, "%s", rest);
            else
                yotEvent(key, sev, 0, "%s", rest);
            printf("OK\n");
        } else if (strcmp(cmd, "push") == 0) {
            const char *key = word(&rest);
            yotContextPush(rest, key);
            printf("OK\n");
        } else if (strcmp(cmd, "pop") == 0) {
            yotContextPop(word(&rest));
            printf("OK\n");
        } else if (strcmp(cmd, "peek") == 0) {
            const char *text = yotContextPeek(word(&rest));
            printf("PEEK %s\n", text != NULL ? text : "(null)");
        } else if (strcmp(cmd, "export") == 0) {
            const char *key = word(&rest);
            int32_t size = (int32_t)atoi(word(&rest));
            char *buf = malloc((size_t)size + 1);
            if (buf == NULL) return 3;
            yotContextExport(key, buf, &size);
            printf("EXPORT %d %s\n", (int)size, buf);
            free(buf);
        } else if (strcmp(cmd, "import") == 0) {
            const char *key = word(&rest);
            yotContextImport(rest, key);
            printf("OK\n");
        } else if (strcmp(cmd, "exit") == 0) {
            qe_exit(0);
            return 0;
        } else {
            printf("UNKNOWN %s\n", cmd);
        }
    }
    return 0;
}
