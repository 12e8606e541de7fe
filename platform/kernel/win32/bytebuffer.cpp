// Gathered bytes on Win32: one block of the heap that grows as it fills.
#include "platform/kernel/win32/win32.h"

#include <cstdlib>
#include <utility>

#include "platform/kernel/bytebuffer.h"

namespace kernel {

void PrefaultForWrite(void* /*block*/, std::size_t /*bytes*/) noexcept {}

ByteBuffer::~ByteBuffer() { Unmap(); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      released_(std::exchange(other.released_, 0)),
      prefaulted_(std::exchange(other.prefaulted_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    released_ = std::exchange(other.released_, 0);
    prefaulted_ = std::exchange(other.prefaulted_, 0);
  }
  return *this;
}

std::span<char> ByteBuffer::Room(std::size_t wanted) {
  if (capacity_ - size_ < wanted) {
    std::size_t capacity = capacity_ ? capacity_ : 65536;
    while (capacity - size_ < wanted) {
      if (capacity > (static_cast<std::size_t>(-1) >> 1)) return {};
      capacity *= 2;
    }
    void* grown = std::realloc(data_, capacity);
    if (!grown) return {};
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  return {data_ + size_, capacity_ - size_};
}

void ByteBuffer::ReleaseFront(std::size_t n) noexcept {
  // A block of the heap goes back whole; the front is only marked as used.
  released_ = std::max(released_, std::min(n, size_));
}

void ByteBuffer::Unmap() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = released_ = prefaulted_ = 0;
}

}  // namespace kernel
