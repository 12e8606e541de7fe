#pragma once
// A growing run of bytes, such as a program's output gathered read by read.
#include <cstddef>
#include <span>
#include <string_view>

namespace kernel {

// Makes the whole pages inside the block present and writable now, in one call, rather than one
// page fault at a time as they are first written. Changes nothing else; a system that cannot do
// it leaves the pages to their faults.
void PrefaultForWrite(void* block, std::size_t bytes) noexcept;

// The bytes live in a mapping of their own: growing moves its pages instead of copying them,
// and the front can be handed back to the system once it has been used, so gathering and then
// converting a large output never holds it twice.
class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Room for at least `wanted` more bytes after those held, to be filled and then committed;
  // empty when the memory could not be had.
  std::span<char> Room(std::size_t wanted);
  // The first `n` bytes of the room last given now hold data.
  void Commit(std::size_t n) noexcept { size_ += n; }

  std::size_t size() const noexcept { return size_; }
  std::string_view View() const noexcept { return {data_, size_}; }

  // The first `n` bytes will not be looked at again: the whole pages among them go back to the
  // system (and read as zeros from then on).
  void ReleaseFront(std::size_t n) noexcept;

 private:
  void Unmap() noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t released_ = 0;
  std::size_t prefaulted_ = 0;  // the bytes from the start whose pages were made present
};

}  // namespace kernel
