// Benchmark: a full creation run through the window (click to the last report line) against
// the same cryptographic work done in-process: two key generations, two signatures, the key
// and certificate files written. Prints mean times, their ratio and peak memory.
//
//   bench_creation_run [repetitions]     (runs on Qt's offscreen platform)
//
// Run as root with SUDO_UID (and SUDO_GID) set, it measures an elevated run on behalf of that
// user: the output folder and the user's store folders are theirs, the machine's root's.
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Uselfsign.h"
#include "bench/support/floor.h"
#include "platform/crypto/OpenSsl.h"
#include "platform/kernel/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The cryptographic work of one creation, in-process.
void InProcessCreation(const fs::path& folder) { benchfloor::Creation(folder / "inproc.pvk", folder / "inproc.cer"); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long PeakKiB(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 20;
  char storeTemplate[] = "/tmp/pellivor-bench-XXXXXX";
  const fs::path scratch = mkdtemp(storeTemplate);
  setenv("PELLIVOR_STORE_ROOT", (scratch / "stores").c_str(), 1);
  fs::create_directories(scratch / "out");
  if (const char* sudoUid = std::getenv("SUDO_UID"); sudoUid && geteuid() == 0) {
    const auto uid = static_cast<uid_t>(std::atol(sudoUid));
    const char* sudoGid = std::getenv("SUDO_GID");
    const auto gid = static_cast<gid_t>(sudoGid ? std::atol(sudoGid) : static_cast<long>(uid));
    fs::permissions(scratch, fs::perms(0755));
    fs::create_directories(scratch / "stores");
    fs::permissions(scratch / "stores", fs::perms(0755));
    for (const char* place : {"out", "stores/user", "stores/keys", "stores/nssdb"}) {
      fs::create_directories(scratch / place);
      if (chown((scratch / place).c_str(), uid, gid) != 0) return 2;
    }
  }

  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  Form1->Folder->SetText(kernel::FromUtf8((scratch / "out").string()));

  Clock::duration windowTotal{}, inProcessTotal{};
  int succeeded = 0;
  for (int i = 0; i < repetitions; ++i) {
    // Alternate the two, so that drift of the machine affects both alike.
    auto start = Clock::now();
    Form1->Button1->click();
    windowTotal += Clock::now() - start;
    if (Form1->Memo1->Lines->Count() == 4) ++succeeded;
    start = Clock::now();
    InProcessCreation(scratch / "out");
    inProcessTotal += Clock::now() - start;
  }
  const double window = Seconds(windowTotal) / repetitions;
  const double inProcess = Seconds(inProcessTotal) / repetitions;
  std::printf("creation runs: %d of %d succeeded\n", succeeded, repetitions);
  std::printf("creation run through the window: %.1f ms\n", window * 1e3);
  std::printf("same work in-process:             %.1f ms\n", inProcess * 1e3);
  std::printf("ratio: %.2f (target at most 1.25)\n", window / inProcess);
  std::printf("peak memory: program %ld KiB, tool runs %ld KiB\n", PeakKiB(RUSAGE_SELF),
              PeakKiB(RUSAGE_CHILDREN));
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return succeeded == repetitions ? 0 : 1;
}
