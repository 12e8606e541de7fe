// Benchmark: a full creation run through the window (click to the last report line) against
// the same cryptographic work done in-process: two key generations, two signatures, the key
// and certificate files written. Side by side, interleaved repetition by repetition; prints the
// medians with their spread (lowest to highest), the median of the paired ratios with its
// quartiles, and peak memory.
//
//   bench_creation_run [repetitions]     (runs on Qt's offscreen platform)
//   bench_creation_run --times N         prints only the N window runs' times, one per line
//   bench_creation_run --against OTHER [rounds]
//                                        this build's window runs against those of OTHER,
//                                        another build of this benchmark (an older tree, say):
//                                        each round runs both, two clicks each, in turn (the
//                                        order flips every round), all in this one run
//
// Run as root with SUDO_UID (and SUDO_GID) set, it measures a run started by sudo for that user:
// the folders are made theirs, and the benchmark then becomes the user, as the window does at its
// start. (PELLIVOR_STORE_ROOT holds the machine's stores too, which the user's side then writes.)
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Uselfsign.h"
#include "bench/support/floor.h"
#include "bench/support/stats.h"
#include "platform/cryptoapi/openssl/OpenSsl.h"
#include "platform/elevation/Startup.h"
#include "platform/kernel/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using benchstats::Quartiles;
using benchstats::Range;
using benchstats::Spread;

// The cryptographic work of one creation, in-process.
void InProcessCreation(const fs::path& folder) { benchfloor::Creation(folder / "inproc.pvk", folder / "inproc.cer"); }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }


extern "C" char** environ;

// The window-run times that `program --times <clicks>` prints, one per line; empty when it
// could not run or a run failed.
std::vector<double> WindowTimesOf(const std::string& program, int clicks) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string count = std::to_string(clicks);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--times"),
                  const_cast<char*>(count.c_str()), nullptr};
  pid_t pid = -1;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char piece[4096];
  ssize_t n;
  while ((n = ::read(out[0], piece, sizeof piece)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(piece, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (started != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  std::vector<double> times;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    times.push_back(std::atof(text.substr(at, end - at).c_str()));
    at = end + 1;
  }
  return times;
}

// This build against another, round by round in one run.
int Against(const std::string& other, int rounds) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  constexpr int kClicks = 2;
  std::vector<double> ours, theirs, ratios;
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> a, b;
    if (round % 2 == 0) {
      b = WindowTimesOf(other, kClicks);
      a = WindowTimesOf(self, kClicks);
    } else {
      a = WindowTimesOf(self, kClicks);
      b = WindowTimesOf(other, kClicks);
    }
    if (a.size() != kClicks || b.size() != kClicks) {
      std::fprintf(stderr, "round %d: a build's runs failed\n", round);
      return 1;
    }
    double sumA = 0, sumB = 0;
    for (int i = 0; i < kClicks; ++i) {
      sumA += a[i];
      sumB += b[i];
      ours.push_back(a[i]);
      theirs.push_back(b[i]);
    }
    ratios.push_back(sumA / sumB);
  }
  const Spread o = Range(ours), t = Range(theirs), r = Quartiles(ratios);
  std::printf("%d rounds, %d creation runs of each build per round, in turn\n", rounds, kClicks);
  std::printf("this build:  median %7.1f ms  (%.1f-%.1f)\n", o.median, o.low, o.high);
  std::printf("other build: median %7.1f ms  (%.1f-%.1f)\n", t.median, t.low, t.high);
  std::printf("ratio this/other per round: median %.3f (quartiles %.3f-%.3f)\n", r.median, r.low, r.high);
  return 0;
}

long PeakKiB(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--against") {
    if (argc < 3) {
      std::fprintf(stderr, "usage: %s --against OTHER_BENCH [rounds]\n", argv[0]);
      return 2;
    }
    return Against(argv[2], argc > 3 ? std::atoi(argv[3]) : 20);
  }
  const bool timesOnly = mode == "--times";
  const int repetitions = std::max(1, std::atoi(argc > (timesOnly ? 2 : 1) ? argv[timesOnly ? 2 : 1] : "20"));
  // PELLIVOR_BENCH_SCRATCH: a folder prepared by the caller (real_layout.sh binds the machine's
  // trust folders below it, in a namespace of its own), kept when the benchmark ends.
  char storeTemplate[] = "/tmp/pellivor-bench-XXXXXX";
  const char* given = std::getenv("PELLIVOR_BENCH_SCRATCH");
  fs::path scratch = given && *given ? fs::path(given) : fs::path(mkdtemp(storeTemplate));
  setenv("PELLIVOR_STORE_ROOT", (scratch / "stores").c_str(), 1);
  fs::create_directories(scratch / "out");
  if (const char* sudoUid = std::getenv("SUDO_UID"); sudoUid && geteuid() == 0) {
    const auto uid = static_cast<uid_t>(std::atol(sudoUid));
    const char* sudoGid = std::getenv("SUDO_GID");
    const auto gid = static_cast<gid_t>(sudoGid ? std::atol(sudoGid) : static_cast<long>(uid));
    fs::permissions(scratch, fs::perms(0755));
    fs::create_directories(scratch / "stores");
    fs::permissions(scratch / "stores", fs::perms(0755));
    // All of it the user's, so that the user's run can also remove it at the end.
    for (const char* place : {"", "stores", "out", "stores/user", "stores/keys", "stores/nssdb", "stores/machine",
                              "stores/system-trust"}) {
      fs::create_directories(scratch / place);
      if (chown((scratch / place).c_str(), uid, gid) != 0) return 2;
    }
    elevation::StartPlatform("bench_creation_run");
  }

  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  // PELLIVOR_BENCH_FOLDER: the target folder below the scratch folder ("out" unless given), so
  // that a caller can time a first run in a new folder beside runs that replace a pair.
  const char* folderName = std::getenv("PELLIVOR_BENCH_FOLDER");
  const fs::path target = scratch / (folderName && *folderName ? folderName : "out");
  fs::create_directories(target);
  Form1->Folder->SetText(kernel::FromUtf8(target.string()));

  std::vector<double> window, inProcess, ratios;
  int succeeded = 0;
  for (int i = 0; i < repetitions; ++i) {
    // Alternate the two, so that drift of the machine affects both alike.
    auto start = Clock::now();
    Form1->Button1->Click();
    window.push_back(Ms(Clock::now() - start));
    // The four report lines.
    if (Form1->Memo1->Lines->Count() >= 4 &&
        Form1->Memo1->Lines->Get(3).rfind(u"Installed issuer certificate", 0) == 0)
      ++succeeded;
    if (timesOnly) continue;
    start = Clock::now();
    InProcessCreation(scratch / "out");
    inProcess.push_back(Ms(Clock::now() - start));
    ratios.push_back(window.back() / inProcess.back());
  }
  std::error_code ignored;
  const fs::path own = given && *given ? fs::path() : scratch;  // the caller's is kept
  if (timesOnly) {
    for (double ms : window) std::printf("%.3f\n", ms);
    if (!own.empty()) fs::remove_all(own, ignored);
    return succeeded == repetitions ? 0 : 1;
  }
  const Spread w = Range(window), p = Range(inProcess), r = Quartiles(ratios);
  std::printf("creation runs: %d of %d succeeded\n", succeeded, repetitions);
  std::printf("creation run through the window: median %7.1f ms  (%.1f-%.1f)\n", w.median, w.low, w.high);
  std::printf("same work in-process:             median %7.1f ms  (%.1f-%.1f)\n", p.median, p.low, p.high);
  std::printf("ratio: median %.2f (quartiles %.2f-%.2f; target at most 1.25)\n", r.median, r.low, r.high);
  std::printf("peak memory: program %ld KiB, tool runs %ld KiB\n", PeakKiB(RUSAGE_SELF),
              PeakKiB(RUSAGE_CHILDREN));
  if (!own.empty()) fs::remove_all(own, ignored);
  return succeeded == repetitions ? 0 : 1;
}
