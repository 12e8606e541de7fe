#pragma once
// The process of a widget test: Qt's offscreen platform unless one is asked for, and a fixed
// locale and time zone, so what the window shows does not depend on the machine.
#include <clocale>
#include <cstdlib>

namespace testsupport {

inline void SetUpWidgetTestProcess() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("TZ", "UTC", 1);
  std::setlocale(LC_ALL, "C.UTF-8");
}

}  // namespace testsupport
