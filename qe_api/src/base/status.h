// The runtime's view of the framework's status list: the list itself lives
// at the bottom of the tree (drumvelle_common/status_codes.h), where every
// library may include it. Here, beside the public C interface, the codes
// that qe_api.h publishes too are held to the same numbers.
#pragma once

#include "drumvelle_common/status_codes.h"
#include "qe_api.h"

static_assert(kStatusConfigNotFound == QE_CONFIG_NOT_FOUND);
static_assert(kStatusInvalidArgument == QE_CONFIG_NO_NAME);
static_assert(kStatusValueCut == QE_CONFIG_VALUE_CUT);
static_assert(kStatusConfigDefaultTooLong == QE_CONFIG_DEFAULT_TOO_LONG);
static_assert(kStatusConfigExpansionFailed == QE_CONFIG_EXPANSION_FAILED);
static_assert(kStatusConfigNestedTooDeep == QE_CONFIG_NESTED_TOO_DEEP);
static_assert(kStatusNotHandled == QE_STATUS_NOT_HANDLED);
static_assert(kStatusCommandContinues == QE_STATUS_CONTINUE);
