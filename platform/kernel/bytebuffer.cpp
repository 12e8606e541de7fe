/*
 * Gathers bytes in a private anonymous mapping that grows on demand. A caller asks Room for space,
 * fills it and commits what it wrote; ReleaseFront later drops pages already consumed. Offsets
 * stay counted from the start of the mapping, so releasing pages changes neither the size nor the
 * capacity.
 */
#include "platform/kernel/bytebuffer.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace kernel {
namespace {

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t RoundUpToPage(std::size_t n) {
  std::size_t page = PageSize();
  return (n + page - 1) / page * page;
}

constexpr std::size_t kFirstCapacity = 64 * 1024;

}  // namespace

ByteBuffer::~ByteBuffer() { Unmap(); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      released_(std::exchange(other.released_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

void ByteBuffer::Unmap() noexcept {
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = released_ = 0;
}

std::span<char> ByteBuffer::Room(std::size_t wanted) {
  if (capacity_ - size_ >= wanted) return {data_ + size_, capacity_ - size_};
  // Stopping at a quarter of the size_t range keeps the sum and the page rounding below from
  // wrapping. With 4096-byte pages, 100000 bytes wanted in an empty buffer map 102400.
  if (wanted > (static_cast<std::size_t>(-1) >> 2) - size_) return {};
  // Doubling keeps the number of moves logarithmic in the final size.
  std::size_t capacity = RoundUpToPage(std::max({capacity_ * 2, size_ + wanted, kFirstCapacity}));
  // The mapping may move, so spans and views obtained earlier are invalid after growth.
  void* grown = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // The old mapping and its bytes are still intact here, as no member has changed yet.
  if (grown == MAP_FAILED) return {};
  // Large outputs are written once, front to back: huge pages spare most of the page faults.
  ::madvise(grown, capacity, MADV_HUGEPAGE);
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return {data_ + size_, capacity_ - size_};
}

void ByteBuffer::ReleaseFront(std::size_t n) noexcept {
  // With 4096-byte pages, 10000 used bytes give 8192; the partly used third page stays.
  std::size_t end = std::min(n, size_) / PageSize() * PageSize();
  if (end <= released_) return;
  ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

}  // namespace kernel
