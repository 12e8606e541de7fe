// The resources compiled into the program: MAINICON as the application's icon, TESTDOC.
#include <gtest/gtest.h>

#include <QIcon>

#include "platform/kernel/resources.h"
#include "platform/vcl/Application.h"

namespace {

TEST(ProgramResources, MainIconHasBothPicturesAndIsTheApplicationsIcon) {
  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
}

TEST(ProgramResources, ToolIsEmbedded) {
  const auto tool = kernel::FindResource(u"TESTDOC", kernel::ResourceType::RCData);
  ASSERT_TRUE(tool.has_value());
  ASSERT_GT(tool->size(), 4u);
  // The tool is a program of this platform.
  EXPECT_EQ(std::to_integer<char>((*tool)[1]), 'E');
  EXPECT_EQ(std::to_integer<char>((*tool)[2]), 'L');
  EXPECT_EQ(std::to_integer<char>((*tool)[3]), 'F');
}

}  // namespace
