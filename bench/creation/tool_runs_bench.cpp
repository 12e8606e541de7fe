// The tool's two runs of a creation (the program's two command lines, started as the program
// starts them) against their floor: the same certificates, signatures and files made in this
// process. Side by side, interleaved repetition by repetition:
//   - with key generation, as a creation runs (RSA 1024 and 2048 bits, which vary a lot);
//   - with the keys held fixed (the root's key file already there, the user's key already in
//     the key container named with -sk), so that what is left is the tool's own work.
// Two floors: the cryptographic one (the certificates, signatures and key and certificate files
// alone) and the same two command lines run in this process by the tool's own library (all of
// its work, stores and trust included, without the two process starts).
// Each repetition starts from stores, an NSS database and a system trust that an earlier
// creation made, without this pair. The series runs with the system's trust as the machine has
// it; then again with the distribution's trust tool hidden in a private mount namespace (as
// root), whose programs are not the tool's own work; and once more so with every file on a
// memory file system, where the flushes to disk cost nothing.
// Prints medians with their spread (lowest to highest), the median of the paired ratios with
// its quartiles, and, with valgrind installed, the instructions of the fixed-key runs against
// both floors (stable where times are not).
//
//   bench_tool_runs [repetitions]      (default 25)
//
// Runs in a temporary folder with PELLIVOR_STORE_ROOT inside it; no real store is touched.
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/floor.h"
#include "bench/support/stats.h"
#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/cryptoapi/openssl/OpenSsl.h"
#include "platform/kernel/cmdline.h"
#include "platform/kernel/text.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tools/makecert/makecert.h"

namespace {

using benchstats::Quartiles;
using benchstats::Range;
using benchstats::Spread;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The floor: the same work in this process, the root's files beside the tool's.
void Floor(const std::string& folder, EVP_PKEY* fixedRoot, EVP_PKEY* fixedUser) {
  benchfloor::Creation(folder + "floor.pvk", folder + "floor.cer", fixedRoot, fixedUser);
}

// The program's two command lines for a creation in `folder`; the second names the key
// container "Fixed" when the user's key is held fixed.
std::string RootCommand(const std::string& folder) {
  return " -n \"CN=ROVava Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"" + folder + "ROVava.pvk\" \"" +
         folder + "ROVava.cer\" -ss Root -len 1024 -sr localMachine";
}
std::string UserCommand(const std::string& folder, bool fixed) {
  return " -pe -n \"CN=ROVava User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv \"" + folder +
         "ROVava.pvk\" -ic \"" + folder + "ROVava.cer\"" + (fixed ? " -sk Fixed" : "");
}

// The tool's own work without its process: the same command line run in this process, by the
// tool's library.
int InProcessRun(const std::string& commandLine) {
  std::vector<std::string> args;
  const auto words = kernel::SplitCommandLine(kernel::FromUtf8(commandLine));
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(kernel::ToUtf8(words[i]));
  return makecert::Run(args).exitCode;
}

extern "C" __attribute__((noinline)) int InProcessRunsOnce(const char* folder) {
  return InProcessRun(RootCommand(folder)) + InProcessRun(UserCommand(folder, true));
}

// For callgrind: the fixed-key floor once, alone in a process.
extern "C" __attribute__((noinline)) void FixedFloorOnce(const char* folder, EVP_PKEY* root, EVP_PKEY* user) {
  Floor(folder, root, user);
}


template <typename F>
double Ms(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string Pem(EVP_PKEY* key) {
  crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return crypto::MemoryBioText(bio.get());
}

crypto::EvpPkeyPtr FromPem(const std::string& pem) {
  crypto::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return crypto::EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// The instructions valgrind's callgrind counted, from its log; 0 when it did not run.
long long Instructions(const std::string& command, const fs::path& log) {
  if (std::system((command + " >/dev/null 2>" + log.string()).c_str()) != 0) return 0;
  std::ifstream in(log);
  std::string line;
  long long total = 0;
  while (std::getline(in, line)) {
    const auto at = line.find("Collected : ");
    if (at != std::string::npos) total += std::atoll(line.c_str() + at + 12);
  }
  return total;
}

// Hides the distribution's trust tools from this process and its children: a private mount
// namespace with /dev/null over each, which the trust code does not take for a program. Then a
// root certificate goes into the stores and the NSS database as before, and no system trust is
// brought up to date. False when that cannot be had (not root, no namespaces).
bool WithoutSystemTrustTool() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const char* program : {"/usr/sbin/update-ca-certificates", "/usr/bin/update-ca-trust", "/usr/bin/trust"})
    if (::access(program, F_OK) == 0 && ::mount("/dev/null", program, nullptr, MS_BIND, nullptr) != 0) return false;
  return crypto::FindSystemTrust().kind == crypto::SystemTrustKind::None;
}

struct Setting {
  std::string base, folder;
  EVP_PKEY* rootKey;
  EVP_PKEY* userKey;
};

// As before a creation: no old key and certificate files in the folder, and the stores, the NSS
// database and the system's trust as a user has them after an earlier creation, without this
// pair (taken out through the stores, which the copies follow); with the keys fixed, the root's
// key file in place and the user's key in the container "Fixed".
void Clean(const Setting& s, bool fixed) {
  fs::remove(s.folder + "ROVava.pvk");
  fs::remove(s.folder + "ROVava.cer");
  for (const auto& [location, name] : {std::pair{crypto::Location::LocalMachine, u"Root"},
                                       std::pair{crypto::Location::CurrentUser, u"My"}}) {
    auto store = crypto::CertStore::OpenSystem(location, name);
    for (const auto& entry : store->Entries()) store->Remove(entry.Sha1Thumbprint());
  }
  if (!fixed) return;
  fs::copy_file(s.base + "/fixed.pvk", s.folder + "ROVava.pvk");
  try {
    crypto::KeyContainer::Open(u"Fixed");
  } catch (const crypto::Error&) {
    crypto::KeyContainer::Create(u"Fixed").ImportKey(crypto::KeySpec::Signature, s.userKey, true);
  }
}

// One interleaved series: the tool's two runs, the cryptographic floor and the same runs
// in-process, each with key generation and with the keys fixed. Returns the failed runs.
int Series(const Setting& s, int reps, const char* title) {
  const std::string tool = MAKECERT_PATH;
  const auto toolRuns = [&](bool fixed) {
    int failed = testsupport::RunCommandLine(tool, RootCommand(s.folder)).exitCode != 0;
    failed += testsupport::RunCommandLine(tool, UserCommand(s.folder, fixed)).exitCode != 0;
    return failed;
  };
  const auto inProcessRuns = [&](bool fixed) {
    int failed = InProcessRun(RootCommand(s.folder)) != 0;
    failed += InProcessRun(UserCommand(s.folder, fixed)) != 0;
    return failed;
  };
  std::vector<double> toolGen, floorGen, toolFixed, floorFixed, insideGen, insideFixed;
  std::vector<double> ratioGen, ratioFixed, overInsideGen, overInsideFixed;
  int failures = 0;
  for (int i = -2; i < reps; ++i) {  // two warm-up rounds
    Clean(s, false);
    double a = Ms([&] { failures += toolRuns(false); });
    Clean(s, false);
    double b = Ms([&] { Floor(s.folder, nullptr, nullptr); });
    Clean(s, true);
    double c = Ms([&] { failures += toolRuns(true); });
    Clean(s, true);
    double d = Ms([&] { Floor(s.folder, s.rootKey, s.userKey); });
    Clean(s, false);
    double e = Ms([&] { failures += inProcessRuns(false); });
    Clean(s, true);
    double f = Ms([&] { failures += inProcessRuns(true); });
    if (i < 0) continue;
    toolGen.push_back(a), floorGen.push_back(b), toolFixed.push_back(c), floorFixed.push_back(d);
    insideGen.push_back(e), insideFixed.push_back(f);
    ratioGen.push_back(a / b), ratioFixed.push_back(c / d);
    overInsideGen.push_back(a / e), overInsideFixed.push_back(c / f);
  }
  std::printf("%s: %d repetitions, interleaved%s\n", title, reps, failures ? " (SOME RUNS FAILED)" : "");
  const auto row = [](const char* name, const std::vector<double>& ms) {
    const Spread q = Range(ms);
    std::printf("  %-38s median %8.2f ms  (%.2f-%.2f)\n", name, q.median, q.low, q.high);
  };
  row("tool, two runs, keys generated", toolGen);
  row("cryptographic floor, keys generated", floorGen);
  row("same runs in-process, keys generated", insideGen);
  row("tool, two runs, keys fixed", toolFixed);
  row("cryptographic floor, keys fixed", floorFixed);
  row("same runs in-process, keys fixed", insideFixed);
  const auto ratio = [](const char* name, const std::vector<double>& r, bool target) {
    const Spread q = Quartiles(r);
    std::printf("  %-44s median %.2f (quartiles %.2f-%.2f)", name, q.median, q.low, q.high);
    if (target) std::printf(", target at most 1.6: %s", q.median <= 1.6 ? "met" : "MISSED");
    std::printf("\n");
  };
  ratio("tool / cryptographic floor, keys generated:", ratioGen, false);
  ratio("tool / cryptographic floor, keys fixed:", ratioFixed, true);
  ratio("tool / same runs in-process, keys generated:", overInsideGen, false);
  ratio("tool / same runs in-process, keys fixed:", overInsideFixed, false);
  std::fflush(stdout);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  // The single runs that callgrind counts, each in a process of its own.
  // The in-process runs are counted as the whole process less the same process without them:
  // the copies into the NSS database and the system trust run on threads of their own, which
  // a count inside one function would leave out.
  if (argc > 1 && (std::strcmp(argv[1], "--in-process-once") == 0 || std::strcmp(argv[1], "--in-process-none") == 0)) {
    if (argc != 3) return 2;
    // OpenSSL is set up in both, as in the program that would call the runs.
    crypto::EvpPkeyPtr warm(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{512}));
    return std::strcmp(argv[1], "--in-process-once") == 0 ? InProcessRunsOnce(argv[2]) : 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--fixed-floor-once") == 0) {
    if (argc != 5) return 2;
    FixedFloorOnce(argv[2], FromPem(testsupport::ReadFile(argv[3])).get(),
                   FromPem(testsupport::ReadFile(argv[4])).get());
    return 0;
  }
  const int reps = argc > 1 ? std::max(4, std::atoi(argv[1])) : 25;
  const std::string self = fs::canonical("/proc/self/exe").string();
  // The key and certificate files go into a folder on the disk, as a user's would; the series
  // without the distribution's trust tool runs again with everything on a memory file system
  // (/dev/shm), where a flush to disk costs nothing and what is left is the work of the
  // processor.
  std::vector<std::string> bases;
  for (const char* parent : {"/tmp", "/dev/shm"}) {
    std::string pattern = std::string(parent) + "/pellivor-bench-XXXXXX";
    if (!fs::is_directory(parent) || !mkdtemp(pattern.data())) continue;
    bases.push_back(pattern);
  }
  if (bases.empty()) return 1;
  crypto::EvpPkeyPtr rootKey(EVP_RSA_gen(1024));
  crypto::EvpPkeyPtr userKey(EVP_RSA_gen(2048));
  const auto prepare = [&](const std::string& base) {
    Setting s{base, base + "/work/", rootKey.get(), userKey.get()};
    setenv("PELLIVOR_STORE_ROOT", (s.base + "/stores").c_str(), 1);
    fs::create_directories(s.folder);
    crypto::BioPtr pvk(BIO_new(BIO_s_mem()));
    i2b_PVK_bio(pvk.get(), s.rootKey, 0, nullptr, nullptr);
    testsupport::WriteFile(s.base + "/fixed.pvk", crypto::MemoryBioText(pvk.get()));
    testsupport::WriteFile(s.base + "/root.pem", Pem(s.rootKey));
    testsupport::WriteFile(s.base + "/user.pem", Pem(s.userKey));
    return s;
  };

  // The root run brings the system's trust up to date with the distribution's tool, a shell
  // script of some twenty programs whose time is not the tool's own: the series is run as the
  // machine has it, then, where it can be, with that tool out of the way.
  Setting s = prepare(bases.front());
  const crypto::SystemTrust trust = crypto::FindSystemTrust();
  int failures = Series(s, reps, ("files on " + bases.front() + ", system trust through " + trust.Name()).c_str());
  const bool hidden = trust.kind != crypto::SystemTrustKind::None && WithoutSystemTrustTool();
  if (hidden || trust.kind == crypto::SystemTrustKind::None) {
    const char* without = hidden ? ", the distribution's trust tool out of the way" : "";
    failures += Series(s, reps, ("files on " + bases.front() + without).c_str());
    if (bases.size() > 1) {
      s = prepare(bases.back());
      failures += Series(s, reps, ("files on " + bases.back() + " (memory)" + without).c_str());
    }
  }

  if (::access("/usr/bin/valgrind", X_OK) == 0) {
    // One fixed-key pair of runs, each a process of its own, against the fixed-key floor and the
    // same runs in-process (the floor counted inside its function, the in-process runs as the
    // difference of two whole processes, their threads included). Valgrind does not follow
    // the distribution's trust tool into its processes.
    const std::string callgrind = "/usr/bin/valgrind --tool=callgrind --callgrind-out-file=/dev/null ";
    const std::string tool = MAKECERT_PATH;
    Clean(s, true);
    long long tool1 = Instructions(callgrind + tool + RootCommand(s.folder), s.base + "/cg1.log");
    long long tool2 = Instructions(callgrind + tool + UserCommand(s.folder, true), s.base + "/cg2.log");
    long long floor = Instructions(callgrind + "--toggle-collect=FixedFloorOnce " + self + " --fixed-floor-once " +
                                       s.folder + " " + s.base + "/root.pem " + s.base + "/user.pem",
                                   s.base + "/cg3.log");
    Clean(s, true);
    long long inside = Instructions(callgrind + self + " --in-process-once " + s.folder, s.base + "/cg4.log");
    const long long without = Instructions(callgrind + self + " --in-process-none " + s.folder, s.base + "/cg5.log");
    inside = without > 0 && inside > without ? inside - without : 0;
    const auto m = [](long long n) { return static_cast<double>(n) / 1e6; };
    if (tool1 > 0 && tool2 > 0 && floor > 0 && inside > 0)
      std::printf("instructions, keys fixed, files on %s%s: tool %.1f M (runs %.1f M + %.1f M), cryptographic floor %.1f M "
                  "(ratio %.2f), same runs in-process %.1f M (ratio %.2f)\n",
                  s.base.c_str(), hidden ? ", the distribution's trust tool out of the way" : "", m(tool1 + tool2), m(tool1),
                  m(tool2), m(floor), m(tool1 + tool2) / m(floor), m(inside), m(tool1 + tool2) / m(inside));
    else
      std::printf("instructions: a counted run failed (logs in %s)\n", s.base.c_str());
  }
  std::error_code ignored;
  for (const auto& base : bases) fs::remove_all(base, ignored);
  return failures ? 1 : 0;
}
