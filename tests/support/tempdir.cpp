/*
 * Makes and removes the temporary folders of tests, and points PELLIVOR_STORE_ROOT at one of them
 * for an object's lifetime, so the programs a test starts inherit it.
 */
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellivor-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's, so it needs a writable copy that ends in a
  // null byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have left read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links: without the second check, a link would get the permissions of a
    // folder outside this tree changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

ScopedStoreRoot::ScopedStoreRoot() {
  if (const char* old = std::getenv("PELLIVOR_STORE_ROOT")) {
    hadOld_ = true;
    old_ = old;
  }
  setenv("PELLIVOR_STORE_ROOT", dir_.path().c_str(), 1);
}

ScopedStoreRoot::~ScopedStoreRoot() {
  if (hadOld_)
    setenv("PELLIVOR_STORE_ROOT", old_.c_str(), 1);
  else
    unsetenv("PELLIVOR_STORE_ROOT");
}

}  // namespace testsupport
