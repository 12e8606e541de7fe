#pragma once
// The known content that the stand-in tool's "bulk" step writes: lines of 63 letters whose
// order changes from line to line, so that a lost, doubled or moved piece shows.
#include <cstddef>

namespace standin {

inline char PatternByte(std::size_t k) {
  if (k % 64 == 63) return '\n';
  return static_cast<char>('a' + (k * 7 + k / 64) % 26);
}

}  // namespace standin
