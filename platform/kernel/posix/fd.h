#pragma once
// An owned file descriptor: closed when its owner goes away. On POSIX systems a handle is a
// file descriptor, so the kernel's UniqueHandle is the owner of one.
#include "platform/kernel/handle.h"

namespace kernel {

using UniqueFd = UniqueHandle;

}  // namespace kernel
