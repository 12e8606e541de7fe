#pragma once
// Temporary folders and a private store root for tests: nothing in a test touches the user's
// home or the real stores.
#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Points PELLIVOR_STORE_ROOT at a fresh folder for its lifetime, and puts the old value back.
class ScopedStoreRoot {
 public:
  ScopedStoreRoot();
  ~ScopedStoreRoot();
  ScopedStoreRoot(const ScopedStoreRoot&) = delete;
  ScopedStoreRoot& operator=(const ScopedStoreRoot&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool hadOld_ = false;
  std::string old_;
};

// True when this test program runs, as root, in a mount namespace of its own in which the
// machine's trust folders and the home's NSS database are read-only (private_mounts.cpp).
bool MachineTrustIsReadOnly();

}  // namespace testsupport
