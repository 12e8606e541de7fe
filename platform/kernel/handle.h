#pragma once
// The system's handles for open files, pipe ends and sealed images, and their owner.
//
// A handle is what the system gives back for something opened: a file descriptor on POSIX
// systems, a HANDLE on Windows. The program only passes handles on (to a program it starts, to
// the reads of this kernel layer); what it may do with one is what these faces offer.

namespace kernel {

#if defined(_WIN32)
using Handle = void*;                    // a Windows HANDLE
inline constexpr Handle kNoHandle = nullptr;
constexpr bool IsHandle(Handle handle) noexcept { return handle != nullptr; }
#else
using Handle = int;                      // a file descriptor
inline constexpr Handle kNoHandle = -1;
constexpr bool IsHandle(Handle handle) noexcept { return handle >= 0; }
#endif

// An owned handle: closed when its owner goes away.
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const noexcept { return handle_; }
  bool valid() const noexcept { return IsHandle(handle_); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives up ownership without closing.
  Handle release() noexcept {
    const Handle held = handle_;
    handle_ = kNoHandle;
    return held;
  }
  // Closes the handle held (if any) and takes `handle` instead.
  void reset(Handle handle = kNoHandle) noexcept;

 private:
  Handle handle_ = kNoHandle;
};

}  // namespace kernel
