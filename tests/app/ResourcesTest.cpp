// The resources compiled into the program: MAINICON as the application's icon, TESTDOC.
#include <elf.h>
#include <gtest/gtest.h>

#include <QIcon>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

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

// The names of an ELF file's sections.
std::vector<std::string> SectionNames(std::span<const std::byte> elf) {
  Elf64_Ehdr header;
  if (elf.size() < sizeof header) return {};
  std::memcpy(&header, elf.data(), sizeof header);
  const auto section = [&](std::size_t i) {
    Elf64_Shdr shdr{};
    const std::size_t at = header.e_shoff + i * header.e_shentsize;
    if (at + sizeof shdr <= elf.size()) std::memcpy(&shdr, elf.data() + at, sizeof shdr);
    return shdr;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  std::vector<std::string> result;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const std::size_t at = names.sh_offset + section(i).sh_name;
    if (at >= elf.size()) continue;
    const char* name = reinterpret_cast<const char*>(elf.data() + at);
    result.emplace_back(name, strnlen(name, elf.size() - at));
  }
  return result;
}

// Written out for every run, the tool carries no debug information, whatever the build type.
TEST(ProgramResources, ToolCarriesNoDebugInformation) {
  const auto tool = kernel::FindResource(u"TESTDOC", kernel::ResourceType::RCData);
  ASSERT_TRUE(tool.has_value());
  const auto names = SectionNames(*tool);
  EXPECT_TRUE(std::find(names.begin(), names.end(), ".text") != names.end());
  for (const auto& name : names) EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
}

}  // namespace
