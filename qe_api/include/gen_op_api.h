/*
 * gen_op_api.h - the older names of the Corvane runtime API (op_*, gen_*).
 *
 * The op_* functions are the same operations as their qe_* counterparts in
 * qe_api.h; several pairs share one body.
 */
#ifndef GEN_OP_API_H
#define GEN_OP_API_H

#include "qe_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter definition under its older name, with the older kind names. */
typedef qe_prmdef_t op_param_def_t;

#define op_meanvalue qe_meanvalue
#define op_numberof qe_numberof
#define op_quantity qe_quantity

/* The same as qe_getprmid and qe_updateprm. */
int32_t op_define_parameter(op_param_def_t *definition);
void op_update_parameter(op_param_def_t *definition, int32_t value);

/* Condition handler stored by op_set_private_handler and
 * op_declare_condition_handler. */
typedef void (*op_condition_handler_t)(void);

/* Attach with a log hook that receives every line the process logs. */
int32_t op_init(const char *subsystem, const char *program, int32_t instance, qe_command_callback_t callback,
                qe_log_hook_t log_hook);
/* Attach with the subsystem taken from the program name (text before the
 * first '_'); without callback the default commands answer. */
int32_t op_program_init(const char *program, int32_t instance, qe_command_callback_t callback);
/* op_exit is qe_exit; op_exit_int only detaches. */
void op_exit(int32_t status);
void op_exit_int(int32_t status);
/* Same as qe_setmode. */
void op_set_process_mode(int32_t mode);

/* Logging under the older names: qe_log without extra text. */
void op_log(int severity, int32_t status, const char *format, ...);
void op_logv(int severity, int32_t status, const char *format, va_list args);

/* Process queries. Texts point into the library's static storage. Before
 * attach they give 0 and empty texts. */
int32_t op_get_instance(void);         /* instance; -1 for unmanaged processes */
const char *op_get_program_name(void); /* upper-case process name */
const char *op_get_host_name(void);    /* upper-case node name */
/* The next-date text when `text` contains "NEXT", else the date text. */
const char *op_get_date(const char *text);
/* Image version text of the program, read on every call, or "v0.0-000". */
const char *op_get_image_version(void);

/* Logs the line with op_log, then returns the effective severity letter (the
 * given one, or the status code's when it is NUL or blank); severity F ends
 * the program with exit code -999102. */
int op_signal_exception(int severity, int32_t status, const char *format, ...);
/* Store the handler and return it; the library never calls it. */
op_condition_handler_t op_set_private_handler(op_condition_handler_t handler);
op_condition_handler_t op_declare_condition_handler(op_condition_handler_t handler);

/* Name of a process mode ("Nomode" for a value outside 0..17). */
const char *op_xlate_mode(int32_t mode);
/* Mode named by an upper-case text (at least the mode's abbreviation), or 0. */
int32_t op_text_to_mode(const char *text);

/* Same bodies as qe_response and qe_end. */
void op_response_msg(const char *format, ...) QE_PRINTF_FMT(1, 2);
void op_command_exit(int32_t status);

/* Same body as qe_event. */
void op_send_event(int severity, int32_t status, const char *format, ...);

/* Same body as qe_getconfig. */
int32_t op_get_environment(const char *name, const char *default_value, char *buffer, int32_t size);

/* Message definitions under their older names (see qe_msg* in qe_api.h). */
int gen_msg_severity(int32_t code);
int32_t gen_getmsg(int32_t code, char *buffer, int32_t size);
const char *gen_msg_symbol(int32_t code);
char *gen_msg_subsys(int32_t code);
const char *gen_msg_explanation(void);
const char *gen_msg_action(void);

#ifdef __cplusplus
}
#endif

#endif /* GEN_OP_API_H */
