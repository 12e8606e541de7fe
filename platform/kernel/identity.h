#pragma once
// Whose process this is.

namespace kernel {

// True when the process has root's rights: it was started by root for root. (A program started
// as root for a user has become that user before it asks; see SeparatePrivileges.)
bool IsRoot();

}  // namespace kernel
