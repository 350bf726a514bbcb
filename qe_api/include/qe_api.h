/*
 * qe_api.h - public C interface of the Corvane runtime library (libqe_api.so).
 *
 * Applications attach to the MIB of their application with qe_init, publish
 * their mode, parameters and events, log through qe_log and answer operator
 * commands through their command callback. Every function here is plain C,
 * never throws, and reports a status code: 0 and positive odd values are
 * successes, every other value is a failure.
 *
 * Texts returned by the library point into its static storage; the caller
 * must not free them.
 */
#ifndef QE_API_H
#define QE_API_H

#include <stdarg.h> /* va_list of the v-forms */
#include <stddef.h> /* NULL, which callers pass for what they leave out */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QE_PRINTF_FMT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define QE_PRINTF_FMT(fmt_index, first_arg)
#endif

/* ---- Parameters --------------------------------------------------------- */

/* Parameter kinds. */
#define qe_meanvalue 1 /* mean value */
#define qe_numberof 2  /* number of: a counter */
#define qe_quantity 3  /* quantity: a level */

/* Statistics mask bits of a parameter definition. */
#define QE_STAT_NONE 0
#define QE_STAT_MIN 1
#define QE_STAT_MAX 2
#define QE_STAT_AVE 4
#define QE_STAT_SUM 8
#define QE_STAT_INT 16

/* Parameter definition, owned by the application. Generated code initialises
 * the four fields in this order: { "NAME", qe_quantity, mask, -1 }. */
typedef struct qe_prmdef_s {
    const char *name; /* parameter name; at most 26 characters are used */
    int32_t type;     /* qe_meanvalue, qe_numberof or qe_quantity */
    int32_t stat;     /* sum of QE_STAT_* bits */
    int32_t id;       /* the parameter's slot; -1 until defined */
} qe_prmdef_t;

/* ---- Process modes ------------------------------------------------------ */

#define QE_MODE_NOMODE 0
#define QE_MODE_STARTING 1
#define QE_MODE_STARTUP 2
#define QE_MODE_SERVER 3
#define QE_MODE_CLIENT 4
#define QE_MODE_CONCURRENT 5
#define QE_MODE_STANDBY 6
#define QE_MODE_SHADOW 7
#define QE_MODE_RUNNING 8
#define QE_MODE_ATTACHED 9
#define QE_MODE_TERMINATED 10
#define QE_MODE_ALARM 11
#define QE_MODE_TIMEOUT 12
#define QE_MODE_LOST 13
#define QE_MODE_STOPPING 14
#define QE_MODE_STOPPED 15
#define QE_MODE_UNMANAGED 16
#define QE_MODE_REGISTERED 17

/* Wait states returned by qe_idle and qe_resume. */
#define QE_WAIT_RUNNING 0
#define QE_WAIT_IDLE 1
#define QE_WAIT_WAITING 2

/* ---- Instances ---------------------------------------------------------- */

#define QE_INSTANCE_UNMANAGED (-1) /* attach without slot or command thread */
#define QE_INSTANCE_AUTO (-2)      /* let attach choose the instance */
#define QE_INSTANCE_MAX 999

/* ---- Severities --------------------------------------------------------- */
/* A severity is one character passed as an int. */
#define QE_SEV_FATAL 'F'
#define QE_SEV_ERROR 'E'
#define QE_SEV_WARNING 'W'
#define QE_SEV_SUCCESS 'S'
#define QE_SEV_INFO 'I'
#define QE_SEV_DEBUG 'D'
#define QE_SEV_FROM_STATUS '\0' /* the status code's own severity */
#define QE_SEV_NONE ' '         /* nothing is logged */
#define QE_SEV_LIBRARY 'L'      /* always written, never sent as an event */
#define QE_SEV_FORCED 'M'       /* status code's severity, always written and sent */
#define QE_SEV_FORCED_INFO 'N'
#define QE_SEV_FORCED_SUCCESS 'O'
#define QE_SEV_FORCED_WARNING 'P'
#define QE_SEV_FORCED_ERROR 'Q'
#define QE_SEV_FORCED_FATAL 'R'

/* ---- Statuses ----------------------------------------------------------- */

/* 0 and positive odd codes are successes. */
#define QE_STATUS_SUCCESS(s) ((s) == 0 || ((s) > 0 && ((s)&1) != 0))

#define QE_STATUS_OK 0
#define QE_STATUS_NOT_HANDLED 999077 /* a callback did not take the command */
#define QE_STATUS_CONTINUE 100023    /* the command stays open until qe_end */

/* ---- Callbacks ---------------------------------------------------------- */

/* Command callback of a process: receives an operator command text and
 * returns its status. It runs on the process's command thread. */
typedef int32_t (*qe_command_callback_t)(char *command);

/* Module callback: receives the text that follows "-module <name> ". */
typedef int32_t (*qe_module_callback_t)(char *command);

/* Log hook: receives each output line the process logs. */
typedef void (*qe_log_hook_t)(const char *line);

/* ---- Attach, exit, modes ------------------------------------------------ */
/* Attaches the calling program to the MIB of its application (QEV_APPL_NAME,
 * QEV_APPL_INSTANCE), creating the MIB when it does not exist. The process
 * name is the subsystem (null: taken from the program name, else "VOID"),
 * '_' and the program name. Instance 0..999 names the instance,
 * QE_INSTANCE_AUTO chooses one, QE_INSTANCE_UNMANAGED attaches without slot.
 * Commands reach `callback` on the command thread (null: the default
 * commands). Returns 0 or a failure status (-999054: a live process of that
 * name and instance holds the slot). */
int32_t qe_init(const char *subsystem, const char *program, int32_t instance, qe_command_callback_t callback);
/* Detaches the process with the exit status; ends the program only when
 * QEV_EXIT_ON_EXIT is true (exit code 0 for a success status, else -1). */
void qe_exit(int32_t status);
/* Sets the process's mode: QE_MODE_SERVER .. QE_MODE_RUNNING or
 * QE_MODE_STOPPING; other modes are refused (and logged). */
void qe_setmode(int32_t mode);
/* Declare the process idle / running again; return the previous wait state
 * (QE_WAIT_*), 0 without slot. */
int32_t qe_idle(void);
int32_t qe_resume(void);
/* Declares the process waiting: replaces its waiting message by one built
 * from the status code's message definition and the format (a plain
 * information message for code 0), and gives the monitor QEV_WAIT_TIME
 * seconds (0: QEV_PROC_MAX_WAIT) before it counts the silence against the
 * process. While no monitor reads events the process stays running.
 * qe_resume or qe_idle end the wait. */
void qe_waiting(int32_t status, const char *format, ...);
void qe_waitingv(int32_t status, const char *format, va_list args);

/* ---- Logging ------------------------------------------------------------ */
/* Writes a line to the process's log. The text is the status code's message
 * definition, ",", a line end and the caller's format expanded with the
 * arguments (QEV_LOG_STATUS_FIRST=NO puts the format first); either alone
 * when the other is missing. Only the caller's format takes arguments: the
 * definition's text is written as it stands, a '%' in it included, so a
 * message file never decides which arguments are read. A status of 0 with a
 * null format logs nothing; a blank severity logs nothing. */
void qe_log(int severity, int32_t status, const char *format, ...);
void qe_logv(int severity, int32_t status, const char *format, va_list args);
/* As qe_log; `extra` is appended to every output line in square brackets. */
void qe_loge(int severity, int32_t status, const char *extra, const char *format, ...);
void qe_logev(int severity, int32_t status, const char *extra, const char *format, va_list args);
/* 1 when a line of that severity would be written to the log, else 0. */
int32_t qe_checklog(int severity);

/* ---- Events ------------------------------------------------------------- */
/* Sends an event into the MIB of the process: the status code's message
 * definition as it stands, or the caller's format expanded with the
 * arguments followed by ",\n" and the definition. Only the caller's format
 * takes arguments; a '%' in the definition is sent as written. Severities
 * other than F, E and W are sent as I; 0 selects the status code's own
 * severity. The event is
 * stored only while the MIB's event gate is open (a monitor reads events);
 * a refusal is written to the process's log. No result. */
void qe_event(int severity, int32_t status, const char *format, ...);
void qe_eventv(int severity, int32_t status, const char *format, va_list args);

/* ---- Configuration ------------------------------------------------------ */

/* Configuration lookup statuses. */
#define QE_CONFIG_NOT_FOUND (-999011) /* not found and no default */
#define QE_CONFIG_NO_NAME (-999013)   /* null, empty or over-long name */
#define QE_CONFIG_VALUE_CUT (-999021) /* value cut to the buffer */
#define QE_CONFIG_DEFAULT_TOO_LONG (-999056)
#define QE_CONFIG_EXPANSION_FAILED (-999058) /* a function or reference failed */
#define QE_CONFIG_NESTED_TOO_DEEP (-999060)  /* references nested deeper than 10 */

/* Looks a configuration variable up: the process's own settings, then the
 * environment, the ini files and the registry under names qualified by
 * program, subsystem, application instance, node and process instance,
 * then the default (null: none). A name written "/QEV_X" is looked up as
 * QEV_X and then as the application's name followed by "_X". Values may call
 * <<DATE()>>, <<NODE()>>, <<PGM()>>, <<INST()>>, <<PID()>>, <<SUBS()>>,
 * <<EXCH()>> and refer to other variables as <<NAME>>. Names have at most
 * 63 characters, values 511. The buffer may be null. Returns 0 or one of the
 * statuses above (or a registry error, negated). */
int32_t qe_getconfig(const char *name, const char *default_value, char *buffer, int32_t size);
/* Sets a variable in the process's own settings; "/QEV_X" is stored as the
 * application's name followed by "_X". Returns 0. */
int32_t qe_setconfig(const char *name, const char *value);

/* ---- Commands ----------------------------------------------------------- */

/* Installs a module callback: command texts "-module <name> <text>" reach it
 * with <text>. Only type 0 receives commands. Returns 0, 999119 (an entry of
 * that name and type was replaced), -999124 (names beginning with QEV are
 * reserved), -999110 (type 1 refused) or -999013 (no name). */
int32_t qe_installcb(int32_t type, const char *name, qe_module_callback_t callback);
/* Removes the module callback of that name and type: 0 or -999120. */
int32_t qe_removecb(int32_t type, const char *name);
/* Keeps the command being served open after its callback returns, until
 * qe_end ends it. */
void qe_continue(void);
/* Answers the command being served with one response line (printf format). */
void qe_response(const char *format, ...) QE_PRINTF_FMT(1, 2);
void qe_responsev(const char *format, va_list args);
/* Ends the command the process serves with a status. */
void qe_end(int32_t status);

/* ---- Command procedures ------------------------------------------------- */

/* A command language of verb, object and keyword-value attributes, as in
 * SET PROCESS MODE RUNNING or START PROCESS OPTION (ENFORCE,KEEP). A program
 * describes its commands in a static two-level table; cmd_dispatch parses a
 * text, finds verb and object by unique abbreviation and calls the object's
 * handler, which reads attribute values with cmd_get_value. */

#define CMD_NAME_SIZE 64   /* verb, object and keyword: at most 63 characters */
#define CMD_VALUE_SIZE 512 /* a value: at most 511 characters */
#define CMD_TEXT_MAX 1024  /* a command text: at most 1024 characters */

/* The parsed command handed to a handler; valid only during the call. */
typedef struct cmd_command_s cmd_command_t;

typedef int32_t (*cmd_handler_t)(cmd_command_t *command);

typedef struct cmd_object_s {
    char name[CMD_NAME_SIZE]; /* upper case */
    cmd_handler_t handler;
} cmd_object_t;

typedef struct cmd_verb_s {
    char name[CMD_NAME_SIZE]; /* upper case */
    const cmd_object_t *objects;
    int32_t object_count;
} cmd_verb_t;

/* Parses the text and runs the handler of its verb and object; returns the
 * handler's status or -999000 (no text), -999002 (attribute or value
 * missing), -999004 (verb or object not found), -999006 (ambiguous), -999008
 * (incomplete command or comment), -999082 (value too long), -999084 (verb,
 * object or keyword too long). */
int32_t cmd_dispatch(const cmd_verb_t *table, int32_t verb_count, const char *text);

/* Copies the occurrence-th value (from 1) of the keyword into the buffer.
 * The command may abbreviate the keyword; pass it in upper case. Returns 0,
 * -999002 (no such value) or -999010 (value cut to the buffer). */
int32_t cmd_get_value(const cmd_command_t *command, const char *keyword, char *buffer, int32_t size,
                      int32_t occurrence);

/* 1 when the text starts with HELP (any case) or '?', else 0. */
int32_t cmd_is_help_command(const char *text);
/* 1 when the text starts with EXIT, BYE or QUIT (any case), else 0. */
int32_t cmd_is_exit_command(const char *text);

/* Runs the text as a command, and then the commands of the command files or
 * of standard input it names (@file, DO, READ, LOAD, EXECUTE, STDIN);
 * ERROR DISABLE and ERROR ENABLE switch error checking. Returns the status
 * of the last command run. */
int32_t cmd_do_command_procedure(const cmd_verb_t *table, int32_t verb_count, const char *text);

/* ---- Status codes and message definitions ------------------------------ */

/* Severity letter of a status code ('I', 'W', 'E' or 'F'). */
int qe_msgsev(int32_t code);
/* Message text of a code into the buffer (cut to size - 1 characters):
 * 0 found, -1 not found (the buffer then says so). */
int32_t qe_msgtext(int32_t code, char *buffer, int32_t size);
/* Symbol of a code, or NULL; valid until the thread's next call. */
const char *qe_msgid(int32_t code);
/* Code of a symbol (case-sensitive), or -1. */
int32_t qe_msgcode(const char *symbol);
/* Subsystem name of a code into the buffer; 0. */
int32_t qe_msgsubsys2(int32_t code, char *buffer, int32_t size);
/* The same into a static buffer of the library. */
char *qe_msgsubsys(int32_t code);

/* ---- Command tool ------------------------------------------------------- */

/* The eight EMS hooks an EMS-specific monitor program hands to QE_CMD, in
 * this order; the monitor calls them, QE_CMD only keeps them. */
typedef void (*qe_ems_void_hook_t)(void);             /* 0 initialise, 4 begin batch, 6 idle pass, 7 close */
typedef void (*qe_ems_node_hook_t)(const char *node); /* 1 set node name */
typedef int (*qe_ems_open_hook_t)(int first_attempt); /* 2 open: 0 when open */
typedef int (*qe_ems_check_hook_t)(void);             /* 3 check: not 0 when lost */
typedef int (*qe_ems_send_hook_t)(const char *event); /* 5 send: 0 sent, 1 failed, else lost */

/* Parameters. qe_getprmid defines the process's parameter once and returns
 * its slot (also stored in the definition's id), or a negative status;
 * qe_updateprm updates it by its owner. The _glb forms act on a parameter of
 * another (named) process or of YOT_GLOBALS. */
int32_t qe_getprmid(qe_prmdef_t *definition);
void qe_updateprm(qe_prmdef_t *definition, int32_t value);
/* qe_getprmid_glb defines (or finds) a global parameter of the process in
 * owner_slot, or, when that is 0, of the process named owner_name. It
 * returns 0 and sets definition->id, or -2 (slot 0 and no name), -3 (no
 * process of that name), -4 (a bad definition, no MIB, or a slot not usable)
 * or -5 (no free parameter record). */
int32_t qe_getprmid_glb(int32_t owner_slot, const char *owner_name, qe_prmdef_t *definition);
void qe_updateprm_glb(qe_prmdef_t *definition, int32_t value);

/* Registered objects. yotRegister shows a short-lived object (a request, a
 * transaction) in the MIB under the class MODULE_CLASS and writes its key
 * (at most 48 characters; *size must be 49 or more) into key; timer is the
 * timeout in monitor passes (0 none, below 0 the default without alarm).
 * The first registration of an unattached program attaches it. The other
 * calls find the object by its key and do nothing for an unknown one. */
int32_t yotRegister(const char *service, const char *module, const char *class_name, int32_t timer,
                    const char *parent, char *key, int32_t *size);
void yotDeregister(int32_t unused, const char *key);
void yotPoll(int32_t timer, const char *key);
void yotLog(const char *key, const char *sev, int32_t status, const char *fmt, ...);
void yotEvent(const char *key, const char *sev, int32_t status, const char *fmt, ...);
/* The object's context stack; the top text is shown in the MIB (32
 * characters). Export writes an XML text when *size holds it (then *size
 * becomes 0), else stores the size needed; Import replaces the stack. */
void yotContextPush(const char *text, const char *key);
void yotContextPop(const char *key);
const char *yotContextPeek(const char *key);
void yotContextExport(const char *key, char *buf, int32_t *size);
void yotContextImport(const char *xml, const char *key);

/* The operator command tool: parses the switches of the argument vector
 * (element 0 the program name, a null pointer after the last), attaches as
 * QEV_CMD, runs a main switch, the command that follows, or prompts for
 * commands, and returns the status as the program's exit status. The plain
 * command tool passes an EMS flag of 0 and null hooks. */
int QE_CMD(int argc, char **argv, int ems_flag, qe_ems_void_hook_t initialise, qe_ems_node_hook_t set_node_name,
           qe_ems_open_hook_t open_connection, qe_ems_check_hook_t check_connection, qe_ems_void_hook_t begin_batch,
           qe_ems_send_hook_t send_event, qe_ems_void_hook_t idle_pass, qe_ems_void_hook_t close_connection);

#ifdef __cplusplus
}
#endif

#endif /* QE_API_H */
