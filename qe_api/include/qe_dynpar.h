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

#ifdef __cplusplus
}
#endif

#endif /* QE_DYNPAR_H */
