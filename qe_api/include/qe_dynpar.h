/*
 * qe_dynpar.h - dynamic parameters of class instances, created on the fly.
 * Included by generated parameter code that defines parameter classes.
 */
#ifndef QE_DYNPAR_H
#define QE_DYNPAR_H

#include "qe_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines a copy of the parameter `source` for the class instance
 * class_name of the class class_text into `out`; 0 or a negative status. */
int32_t qe_init_dynprm(const char *class_text, const char *class_name, const qe_prmdef_t *source, qe_prmdef_t *out);
/* Removes a dynamic parameter again; only the instance that defined it may. */
int32_t qe_remove_dynprm(qe_prmdef_t *definition);

#ifdef __cplusplus
}
#endif

#endif /* QE_DYNPAR_H */
