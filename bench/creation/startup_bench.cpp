// Benchmark: the time from a process's start to its window shown, and its peak memory, for
// PELLIVOR's window against a minimal Qt Widgets program that shows an empty window.
//
//   bench_startup [repetitions [EARLIER]]   (on $QT_QPA_PLATFORM, offscreen when unset; run it on xcb too)
// Each measurement is a fresh process (this program, started again with "pellivor", "minimal"
// or "minimal-text"), which leaves as soon as its window has been painted for the first time.
// EARLIER is the bench_startup of another build (an earlier commit): its "pellivor" joins the
// interleaved runs, so that a change is set against the code before it in one run.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Uselfsign.h"
#include "platform/vcl/qt/Native.h"

extern char** environ;

namespace {

enum class Program { Pellivor, Minimal, MinimalWithText };

// Leaves the event loop once the window has been painted for the first time: then it is shown.
class LeaveWhenPainted : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) QTimer::singleShot(0, [] { QApplication::quit(); });
    return QObject::eventFilter(watched, event);
  }
};

int ShowAndLeave(int argc, char** argv, Program program) {
  if (program == Program::Pellivor) {
    TApplication application(argc, argv);
    Application->CreateForm(Form1);
    LeaveWhenPainted leave;
    vcl::QtWidget(Form1)->installEventFilter(&leave);
    return Application->Run();
  }
  QApplication application(argc, argv);
  QWidget window;
  window.resize(741, 412);
  // One line of text makes the program load the font database, as every window with text must.
  QLabel label(QStringLiteral("PELLIVOR"), &window);
  if (program == Program::Minimal) label.hide();
  LeaveWhenPainted leave;
  window.installEventFilter(&leave);
  window.show();
  return QApplication::exec();
}

struct Sample {
  double seconds = 0;
  long peakKiB = 0;
};

Sample Measure(const char* program, const char* which) {
  std::vector<char*> args{const_cast<char*>(program), const_cast<char*>(which), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, args.data(), environ) != 0) std::exit(2);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "pellivor") == 0)
    return ShowAndLeave(argc, argv, Program::Pellivor);
  if (argc > 1 && std::strcmp(argv[1], "minimal") == 0)
    return ShowAndLeave(argc, argv, Program::Minimal);
  if (argc > 1 && std::strcmp(argv[1], "minimal-text") == 0)
    return ShowAndLeave(argc, argv, Program::MinimalWithText);

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char storeTemplate[] = "/tmp/pellivor-bench-XXXXXX";
  if (!mkdtemp(storeTemplate)) return 1;
  const std::filesystem::path scratch = storeTemplate;
  setenv("PELLIVOR_STORE_ROOT", scratch.c_str(), 1);
  const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
  const char* earlierBuild = argc > 2 ? argv[2] : nullptr;
  // Interleaved, so that the machine's drift meets all of them alike; the ratios are taken pair
  // by pair.
  std::vector<double> pellivor, minimal, minimalText, overText, overEmpty, earlier, earlierOverText, overEarlier;
  long pellivorKiB = 0, minimalKiB = 0, minimalTextKiB = 0;
  for (int i = 0; i < repetitions; ++i) {
    Sample e;
    // The earlier build goes first in odd rounds and last in even ones, so that neither build
    // always follows the same program.
    if (earlierBuild && i % 2 == 1) e = Measure(earlierBuild, "pellivor");
    const Sample p = Measure(argv[0], "pellivor");
    const Sample m = Measure(argv[0], "minimal");
    const Sample t = Measure(argv[0], "minimal-text");
    if (earlierBuild && i % 2 == 0) e = Measure(earlierBuild, "pellivor");
    if (earlierBuild) {
      earlier.push_back(e.seconds * 1e3);
      earlierOverText.push_back(e.seconds / t.seconds), overEarlier.push_back(p.seconds / e.seconds);
    }
    pellivor.push_back(p.seconds * 1e3), minimal.push_back(m.seconds * 1e3), minimalText.push_back(t.seconds * 1e3);
    overText.push_back(p.seconds / t.seconds), overEmpty.push_back(p.seconds / m.seconds);
    pellivorKiB = std::max(pellivorKiB, p.peakKiB), minimalKiB = std::max(minimalKiB, m.peakKiB);
    minimalTextKiB = std::max(minimalTextKiB, t.peakKiB);
  }
  const auto quartiles = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::array<double, 3>{v[v.size() / 4], v[v.size() / 2], v[(3 * v.size()) / 4]};
  };
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  std::printf("start to the window's first paint on %s, %d interleaved runs (median, quartiles):\n", platform,
              repetitions);
  for (const auto& [name, values] : {std::pair{"PELLIVOR", &pellivor}, std::pair{"PELLIVOR, earlier build", &earlier},
                                     std::pair{"window with one label", &minimalText},
                                     std::pair{"empty window", &minimal}}) {
    if (values->empty()) continue;
    const auto q = quartiles(*values);
    std::printf("  %-23s %7.1f ms (%.1f-%.1f)\n", name, q[1], q[0], q[2]);
  }
  const auto t = quartiles(overText), e = quartiles(overEmpty);
  std::printf("  ratio to the window with one label: %.2f (%.2f-%.2f), target at most 1.15: %s\n", t[1], t[0], t[2],
              t[1] <= 1.15 ? "met" : "MISSED");
  std::printf("  ratio to the empty window:          %.2f (%.2f-%.2f)\n", e[1], e[0], e[2]);
  if (earlierBuild) {
    const auto b = quartiles(earlierOverText), n = quartiles(overEarlier);
    std::printf("  earlier build to the window with one label: %.2f (%.2f-%.2f)\n", b[1], b[0], b[2]);
    std::printf("  this build to the earlier build:            %.3f (%.3f-%.3f)\n", n[1], n[0], n[2]);
  }
  std::printf("peak memory: PELLIVOR %ld KiB, window with one label %ld KiB (ratio %.2f), empty window %ld KiB\n",
              pellivorKiB, minimalTextKiB, static_cast<double>(pellivorKiB) / static_cast<double>(minimalTextKiB),
              minimalKiB);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}
