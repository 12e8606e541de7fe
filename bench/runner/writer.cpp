// Writes the number of bytes given as its argument (after its own name, which is empty here)
// to standard output: lines of letters, as a console tool's output would be.
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::size_t left = std::strtoull(argv[1], nullptr, 10);
  std::string chunk(65536, 'x');
  for (std::size_t k = 0; k < chunk.size(); ++k)
    chunk[k] = (k % 64 == 63) ? '\n' : static_cast<char>('a' + k % 26);
  while (left > 0) {
    std::size_t n = left < chunk.size() ? left : chunk.size();
    ssize_t written = ::write(STDOUT_FILENO, chunk.data(), n);
    if (written <= 0) return 1;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}
