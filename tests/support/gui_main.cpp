// GoogleTest main for widget tests: Qt's offscreen platform, a fixed locale and time zone, and
// the program's application object, as the program itself has one.
#include <gtest/gtest.h>

#include "platform/vcl/Application.h"
#include "tests/support/widgetenv.h"

int main(int argc, char** argv) {
  testsupport::SetUpWidgetTestProcess();
  ::testing::InitGoogleTest(&argc, argv);
  TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
