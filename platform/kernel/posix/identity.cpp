#include "platform/kernel/identity.h"

#include <unistd.h>

namespace kernel {

bool IsRoot() { return ::geteuid() == 0; }

}  // namespace kernel
