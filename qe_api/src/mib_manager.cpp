/*
 * Hands out the current MIB view, a function-local static built on first call.
 */
#include "mib_manager.h"
namespace mib {
const MibView& current_view() { static MibView v; return v; }
}
