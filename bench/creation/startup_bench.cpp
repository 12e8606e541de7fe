// Benchmark: the time from a process's start to its window shown, and its peak memory, for
// PELLIVOR's window against a minimal Qt Widgets program that shows an empty window.
//
//   bench_startup [repetitions]
// Each measurement is a fresh process (this program, started again with "pellivor" or
// "minimal"), which leaves as soon as its window has been shown and the event loop is idle.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Uselfsign.h"

extern char** environ;

namespace {

int ShowAndLeave(int argc, char** argv, bool pellivor) {
  if (pellivor) {
    TApplication application(argc, argv);
    Application->CreateForm(Form1);
    QTimer::singleShot(0, [] { QApplication::quit(); });
    return Application->Run();
  }
  QApplication application(argc, argv);
  QWidget window;
  window.resize(741, 412);
  window.show();
  QTimer::singleShot(0, [] { QApplication::quit(); });
  return QApplication::exec();
}

struct Sample {
  double seconds = 0;
  long peakKiB = 0;
};

Sample Measure(const char* self, const char* which) {
  std::vector<char*> args{const_cast<char*>(self), const_cast<char*>(which), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, args.data(), environ) != 0) std::exit(2);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "pellivor") == 0 || std::strcmp(argv[1], "minimal") == 0))
    return ShowAndLeave(argc, argv, std::strcmp(argv[1], "pellivor") == 0);

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char storeTemplate[] = "/tmp/pellivor-bench-XXXXXX";
  setenv("PELLIVOR_STORE_ROOT", mkdtemp(storeTemplate), 1);
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 20;
  Sample pellivor, minimal;
  for (int i = 0; i < repetitions; ++i) {
    const Sample p = Measure(argv[0], "pellivor");
    const Sample m = Measure(argv[0], "minimal");
    pellivor.seconds += p.seconds / repetitions;
    minimal.seconds += m.seconds / repetitions;
    pellivor.peakKiB = std::max(pellivor.peakKiB, p.peakKiB);
    minimal.peakKiB = std::max(minimal.peakKiB, m.peakKiB);
  }
  std::printf("start to window shown: PELLIVOR %.1f ms, minimal Qt program %.1f ms, ratio %.2f "
              "(target at most 1.2)\n",
              pellivor.seconds * 1e3, minimal.seconds * 1e3, pellivor.seconds / minimal.seconds);
  std::printf("peak memory: PELLIVOR %ld KiB, minimal Qt program %ld KiB, ratio %.2f "
              "(target at most 1.2)\n",
              pellivor.peakKiB, minimal.peakKiB,
              static_cast<double>(pellivor.peakKiB) / static_cast<double>(minimal.peakKiB));
  return 0;
}
