// GoogleTest main for widget tests: Qt's offscreen platform, a fixed locale and time zone, and
// the program's application object, as the program itself has one.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "platform/vcl/Application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("TZ", "UTC", 1);
  std::setlocale(LC_ALL, "C.UTF-8");
  ::testing::InitGoogleTest(&argc, argv);
  TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
