// The one place where the runtime's parts are connected to each other.
//
// The lower parts (common helpers, configuration, log writer, attach) reach
// the upper ones only through hooks and hand-offs; wire_runtime installs all
// of them. Attach and the command tool call it before anything else; test
// fixtures that use those paths without attaching call it too.
#pragma once

namespace qe {

// Installs every hook and hand-off of the runtime. Idempotent and safe to
// call from several threads at once; later calls return at once.
void wire_runtime();

}  // namespace qe
