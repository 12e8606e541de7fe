// Benchmark: the time from a process's start to its window shown, and its peak memory, for
// PELLIVOR's window against a minimal Qt Widgets program that shows an empty window.
//
//   bench_startup [repetitions]
// Each measurement is a fresh process (this program, started again with "pellivor", "minimal"
// or "minimal-text"), which leaves as soon as its window has been painted for the first time.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QEvent>
#include <QLabel>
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
    Form1->installEventFilter(&leave);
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
  if (argc > 1 && std::strcmp(argv[1], "pellivor") == 0)
    return ShowAndLeave(argc, argv, Program::Pellivor);
  if (argc > 1 && std::strcmp(argv[1], "minimal") == 0)
    return ShowAndLeave(argc, argv, Program::Minimal);
  if (argc > 1 && std::strcmp(argv[1], "minimal-text") == 0)
    return ShowAndLeave(argc, argv, Program::MinimalWithText);

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char storeTemplate[] = "/tmp/pellivor-bench-XXXXXX";
  setenv("PELLIVOR_STORE_ROOT", mkdtemp(storeTemplate), 1);
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 20;
  Sample pellivor, minimal, minimalText;
  const auto add = [repetitions](Sample& total, const Sample& one) {
    total.seconds += one.seconds / repetitions;
    total.peakKiB = std::max(total.peakKiB, one.peakKiB);
  };
  for (int i = 0; i < repetitions; ++i) {
    add(pellivor, Measure(argv[0], "pellivor"));
    add(minimal, Measure(argv[0], "minimal"));
    add(minimalText, Measure(argv[0], "minimal-text"));
  }
  std::printf("start to window shown: PELLIVOR %.1f ms, minimal Qt program %.1f ms, ratio %.2f "
              "(target at most 1.2)\n",
              pellivor.seconds * 1e3, minimal.seconds * 1e3, pellivor.seconds / minimal.seconds);
  std::printf("peak memory: PELLIVOR %ld KiB, minimal Qt program %ld KiB, ratio %.2f "
              "(target at most 1.2)\n",
              pellivor.peakKiB, minimal.peakKiB,
              static_cast<double>(pellivor.peakKiB) / static_cast<double>(minimal.peakKiB));
  std::printf("against a minimal program whose window shows one line of text: time ratio %.2f, "
              "memory ratio %.2f\n",
              pellivor.seconds / minimalText.seconds,
              static_cast<double>(pellivor.peakKiB) / static_cast<double>(minimalText.peakKiB));
  return 0;
}
