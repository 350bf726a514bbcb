/*
 * The MIB access interface of libqe_api.so for the agent and proxy program
 * ZEP and the DSI program: reading responses, events and start messages out
 * of the MIBs a client is attached to, inserting events, running remote
 * commands against the processes of the node and answering commands on
 * behalf of other processes. There is no f9.
 *
 * Call f3 once after attaching and f4 before detaching. Every text that
 * f8, f11 and f15 hand out is owned by the caller: answers of f8 and f15
 * are released with f16, lists filled by f11 with f12.
 */
#ifndef QEV_ZEP_INTERFACE_H
#define QEV_ZEP_INTERFACE_H

#include <stddef.h> /* NULL, which the calls accept where they say so */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Message list of f11: count compact event texts. */
typedef struct {
    int32_t count;
    char **texts;
} qev_msg_list_t;

/* Capacity of the text buffer of f14 operation 7, terminator included; the
 * answer is cut to fit it. */
#define QEV_ZEP_ADMIN_TEXT_SIZE 512

/* The interface version, 4 (two names of one operation). */
int32_t f1(void);
int32_t f2(void);
/* Initialises access for an accessor kind (1 agent, 2 proxy, 100 DSI ...)
 * and the client's version: 0 or a failure status. */
int32_t f3(int32_t kind, int32_t client_version);
/* Ends access: frees what f3 set up. */
void f4(void);
/* Inserts a compact event text into the own MIB: 0 stored, -1 no more
 * events allowed, -2 MIB lock not taken, -3 not a valid event text, -4 the
 * message table has no room now (nothing stored; try again once the
 * monitor has read events), -5 the event is longer than the whole message
 * table (it never fits). */
int32_t f5(const char *event_text);
/* Adds a response to the open command of the process with that pid (0: the
 * current issuer). With format_flag the text is a printf format for the
 * arguments, else it is stored as it stands. 0, or -999046 no such pid. */
int32_t f6(int32_t pid, int32_t format_flag, const char *text, ...);
/* Turns the command being served into an asynchronous one: the issuer's
 * pid, or -999040. */
int32_t f7(void);
/* Starts a remote command from a command message text; *answer receives a
 * new text (release with f16) except for -9 (not a command message). 0
 * started, -1 all busy or no command handling, -2 wrong state. */
int32_t f8(const char *msg, char **answer);
/* Steps every active command by the elapsed time; *active receives the
 * number still active. 0, or -11 without command handling. */
int32_t f10(int32_t elapsed_ms, int32_t *active);
/* Reads up to max (1..100, else 100) messages of a kind (0 responses, 1
 * events, 2 start messages) into the list; *count and *more tell how many
 * were listed and whether more wait. The list's earlier texts are not
 * freed: release a filled list with f12 first. */
int32_t f11(qev_msg_list_t *list, int32_t kind, int32_t max, int32_t id, int32_t *count, int32_t *more);
/* Frees every text of the list and empties it. */
void f12(qev_msg_list_t *list);
/* Responds with the connected applications and the executing commands. */
void f13(void);
/* Administration operations 0-7 on gates and proxy state; operation 7
 * replaces text (a buffer of QEV_ZEP_ADMIN_TEXT_SIZE bytes) by the log-file
 * information of a process. */
void f14(int32_t op, char *text);
/* Runs one command to its end and returns its responses, each followed by
 * CR LF, in *answer (release with f16). */
int32_t f15(const char *cmd, char **answer);
/* Frees an answer text and sets the pointer to null; null is accepted. */
void f16(char **answer);
/* Ends the open command of the process with that pid with the status. */
void f17(int32_t status, int32_t pid);

#ifdef __cplusplus
}
#endif

#endif /* QEV_ZEP_INTERFACE_H */
