#include "platform/kernel/identity.h"

namespace kernel {

// Administrator rights on Windows come from the manifest, at the start, for the whole program:
// nothing in it runs differently for them.
bool IsRoot() { return false; }

}  // namespace kernel
