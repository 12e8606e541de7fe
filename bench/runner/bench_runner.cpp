// Captures a program's output with RunAndCapture and with a plain read loop, each case in a
// child process of its own so that its peak memory is its own, and prints throughput, the
// ratio of the two, and the peak memory each case added.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "certjob/RunAndCapture.h"
#include "platform/kernel/pipe.h"
#include "platform/kernel/process.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Application.h"

namespace {

const std::u16string kWriter = kernel::FromUtf8(PELLIVOR_BENCH_WRITER);

struct Figures {
  double seconds = 0;
  long peakAddedKiB = 0;  // ru_maxrss after the capture less ru_maxrss before it
  std::size_t captured = 0;
};

long PeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::u16string CommandLine(std::size_t bytes) {
  return u" " + kernel::FromUtf8(std::to_string(bytes));
}

// The plain loop: the same program, one pipe, reads of 64 KiB appended to a string.
std::size_t PlainLoop(std::size_t bytes) {
  std::error_code error;
  kernel::Pipe output = kernel::CreatePipe(error);
  kernel::Pipe input = kernel::CreatePipe(error);
  input.writeEnd.reset();
  kernel::Process process = kernel::CreateProcess(
      kWriter, CommandLine(bytes), {input.readEnd.get(), output.writeEnd.get(), output.writeEnd.get()},
      error);
  output.writeEnd.reset();
  std::string captured = kernel::ReadToEnd(output.readEnd.get(), error);
  process.Wait();
  return captured.size();
}

std::size_t WithRunAndCapture(std::size_t bytes) {
  std::u16string output;
  RunAndCapture(kWriter, CommandLine(bytes), output);
  return output.size();
}

Figures MeasureInChild(int argc, char** argv, bool runner, std::size_t bytes, bool hugePages) {
  int channel[2];
  if (::pipe(channel) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    // Without huge pages for this process, whatever the machine's setting: as on a machine
    // whose transparent huge pages are off.
    if (!hugePages) ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication application(argc, argv);  // both cases pay for it, so the figures compare
    // The program's event loop has long run before a creation run: start from a quiet queue.
    application.ProcessMessages();
    Figures figures;
    long before = PeakKiB();
    auto start = std::chrono::steady_clock::now();
    figures.captured = runner ? WithRunAndCapture(bytes) : PlainLoop(bytes);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.peakAddedKiB = PeakKiB() - before;
    if (::write(channel[1], &figures, sizeof figures) != sizeof figures) ::_exit(1);
    ::_exit(0);
  }
  ::close(channel[1]);
  Figures figures;
  if (::read(channel[0], &figures, sizeof figures) != sizeof figures) std::abort();
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return figures;
}

Figures Median(std::vector<Figures> runs) {
  std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int repetitions = 11;
  std::printf("%-8s %-11s %-14s %10s %22s %14s %10s\n", "output", "huge pages", "capture", "MiB/s",
              "ratio (quartiles)", "peak added", "x output");
  for (std::size_t mib : {std::size_t{1}, std::size_t{64}}) {
    for (bool hugePages : {false, true}) {
      const std::size_t bytes = mib * 1024 * 1024;
      std::vector<Figures> plain;
      std::vector<Figures> runner;
      std::vector<double> ratios;
      for (int r = 0; r < repetitions; ++r) {
        plain.push_back(MeasureInChild(argc, argv, false, bytes, hugePages));
        runner.push_back(MeasureInChild(argc, argv, true, bytes, hugePages));
        ratios.push_back(plain.back().seconds / runner.back().seconds);
      }
      std::sort(ratios.begin(), ratios.end());
      Figures p = Median(plain);
      Figures c = Median(runner);
      if (p.captured != bytes || c.captured != bytes) {
        std::fprintf(stderr, "captured %zu and %zu of %zu bytes\n", p.captured, c.captured, bytes);
        return 1;
      }
      auto rate = [&](const Figures& f) { return static_cast<double>(mib) / f.seconds; };
      auto times = [&](const Figures& f) {
        return static_cast<double>(f.peakAddedKiB) / (static_cast<double>(bytes) / 1024);
      };
      const char* thp = hugePages ? "as set" : "off";
      std::printf("%4zu MiB %-11s %-14s %10.1f %22s %10ld KiB %9.2fx\n", mib, thp, "plain loop", rate(p), "",
                  p.peakAddedKiB, times(p));
      char ratio[64];
      std::snprintf(ratio, sizeof ratio, "%.2fx (%.2f-%.2f)", ratios[ratios.size() / 2], ratios[ratios.size() / 4],
                    ratios[(3 * ratios.size()) / 4]);
      std::printf("%4zu MiB %-11s %-14s %10.1f %22s %10ld KiB %9.2fx\n", mib, thp, "RunAndCapture", rate(c), ratio,
                  c.peakAddedKiB, times(c));
    }
  }
  return 0;
}
