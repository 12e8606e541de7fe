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
// How far ahead of the bytes held the pages are made present at most: one call for a run.
constexpr std::size_t kPrefaultAhead = 1024 * 1024;

}  // namespace

void PrefaultForWrite(void* block, std::size_t bytes) noexcept {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  const std::uintptr_t page = PageSize();
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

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

void ByteBuffer::Unmap() noexcept {
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = released_ = prefaulted_ = 0;
}

std::span<char> ByteBuffer::Room(std::size_t wanted) {
  if (capacity_ - size_ >= wanted) {
    // The pages about to be written are made present a run at a time, not fault by fault; the
    // run grows with what is held, so a small output is not given much more than it uses.
    if (size_ + wanted > prefaulted_ && prefaulted_ < capacity_) {
      const std::size_t from = std::max(prefaulted_, size_);
      const std::size_t ahead = std::max(wanted, std::min(size_ / 8, kPrefaultAhead));
      const std::size_t to = std::min(capacity_, from + ahead);
      PrefaultForWrite(data_ + from, to - from);
      prefaulted_ = to;
    }
    return {data_ + size_, capacity_ - size_};
  }
  if (wanted > (static_cast<std::size_t>(-1) >> 2) - size_) return {};
  // Doubling keeps the number of moves logarithmic in the final size.
  std::size_t capacity = RoundUpToPage(std::max({capacity_ * 2, size_ + wanted, kFirstCapacity}));
  void* grown = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (grown == MAP_FAILED) return {};
  // Large outputs are written once, front to back: huge pages spare most of the page faults.
  ::madvise(grown, capacity, MADV_HUGEPAGE);
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return Room(wanted);
}

void ByteBuffer::ReleaseFront(std::size_t n) noexcept {
  std::size_t end = std::min(n, size_) / PageSize() * PageSize();
  if (end <= released_) return;
  ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

}  // namespace kernel
