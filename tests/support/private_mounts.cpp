// Run as root, a test program starts in a mount namespace of its own in which the machine's
// trust folders are read-only: a test that, by a fault, would reach the real system trust (its
// anchors, the distribution's bundle, the machine's stores) fails there with "read-only file
// system" instead of changing the machine. Nothing mounted here is seen outside the process and
// the programs it starts. This runs before main, while the process has one thread, as unshare
// requires.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/tempdir.h"

namespace testsupport {

namespace {

bool gGuarded = false;

bool MakeReadOnly(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return errno == ENOENT;  // nothing there to guard
  return ::mount(path, path, nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Started as root for a user (as the elevation tests start the window, inside a private machine of
// their own), the program becomes that user at once, who cannot write those folders anyway.
bool StartedForAUser() {
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"})
    if (const char* value = std::getenv(name); value && *value && std::strcmp(value, "0") != 0) return true;
  return false;
}

__attribute__((constructor)) void EnterPrivateMounts() {
  if (::geteuid() != 0 || StartedForAUser()) return;
  // Private first, recursively: a mount made below must never reach the machine's namespace.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "note: no private mount namespace (%s); the machine's trust folders stay writable\n",
                 std::strerror(errno));
    return;
  }
  bool all = true;
  for (const char* folder : {"/etc/ssl/certs", "/usr/local/share/ca-certificates", "/usr/share/ca-certificates",
                             "/etc/ca-certificates.conf", "/etc/ca-certificates", "/etc/pki", "/var/lib/pellivor"})
    all = MakeReadOnly(folder) && all;
  // The home's own NSS database, where the tests' moved one would be missing by a fault.
  if (const char* home = std::getenv("HOME"); home && *home)
    all = MakeReadOnly((std::string(home) + "/.pki").c_str()) && all;
  gGuarded = all;
}

}  // namespace

bool MachineTrustIsReadOnly() { return gGuarded; }

}  // namespace testsupport

// Named to the linker by the support library, so that every test program carries this file.
extern "C" {
int pellivor_test_private_mounts = 0;
}
