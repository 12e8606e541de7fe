// Captures a program's output with RunAndCapture and with a plain read loop, each case in a
// child process of its own so that its peak memory is its own, and prints throughput, the
// ratio of the two, and the peak memory each case added.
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

Figures MeasureInChild(int argc, char** argv, bool runner, std::size_t bytes) {
  int channel[2];
  if (::pipe(channel) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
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
  std::printf("%-8s %-14s %10s %12s %14s %12s\n", "output", "capture", "MiB/s", "ratio", "peak added", "x output");
  for (std::size_t mib : {std::size_t{1}, std::size_t{64}}) {
    const std::size_t bytes = mib * 1024 * 1024;
    std::vector<Figures> plain;
    std::vector<Figures> runner;
    for (int r = 0; r < repetitions; ++r) {
      plain.push_back(MeasureInChild(argc, argv, false, bytes));
      runner.push_back(MeasureInChild(argc, argv, true, bytes));
    }
    Figures p = Median(plain);
    Figures c = Median(runner);
    if (p.captured != bytes || c.captured != bytes) {
      std::fprintf(stderr, "captured %zu and %zu of %zu bytes\n", p.captured, c.captured, bytes);
      return 1;
    }
    auto rate = [&](const Figures& f) { return static_cast<double>(mib) / f.seconds; };
    auto times = [&](const Figures& f) { return static_cast<double>(f.peakAddedKiB) / (static_cast<double>(bytes) / 1024); };
    std::printf("%4zu MiB %-14s %10.1f %12s %11ld KiB %11.2fx\n", mib, "plain loop", rate(p), "",
                p.peakAddedKiB, times(p));
    std::printf("%4zu MiB %-14s %10.1f %11.2fx %11ld KiB %11.2fx\n", mib, "RunAndCapture", rate(c),
                rate(c) / rate(p), c.peakAddedKiB, times(c));
  }
  return 0;
}
