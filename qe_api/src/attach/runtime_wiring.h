// The one place where the runtime's parts are connected to each other.
//
// The lower parts (common helpers, the OS layer, the MIB, the log writer and
// the configuration) reach the upper ones only through callbacks;
// wire_runtime installs all of them. Attach and the command tool call it before anything else; test
// fixtures that use those paths without attaching call it too.
#pragma once

namespace qe {

// Installs every callback of the runtime. Idempotent and safe to
// call from several threads at once; later calls return at once.
void wire_runtime();

}  // namespace qe
