#include "platform/kernel/handle.h"

#include <unistd.h>

namespace kernel {

void UniqueHandle::reset(Handle handle) noexcept {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (handle_ >= 0) ::close(handle_);
  handle_ = handle;
}

}  // namespace kernel
