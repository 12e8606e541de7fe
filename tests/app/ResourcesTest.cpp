// The resources compiled into the program: MAINICON as the application's icon, TESTDOC.
#include <elf.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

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
  // Stops the test on a shorter resource, since the checks below read the bytes at 1, 2 and 3.
  ASSERT_GT(tool->size(), 4u);
  // The tool is a program of this platform.
  EXPECT_EQ(std::to_integer<char>((*tool)[1]), 'E');
  EXPECT_EQ(std::to_integer<char>((*tool)[2]), 'L');
  EXPECT_EQ(std::to_integer<char>((*tool)[3]), 'F');
}

// The names of an ELF file's sections.
std::vector<std::string> SectionNames(std::span<const std::byte> elf) {
  // The header is copied out rather than read in place, as the bytes of a span need not be aligned
  // for it. Input shorter than one header gives an empty list.
  Elf64_Ehdr header;
  if (elf.size() < sizeof header) return {};
  std::memcpy(&header, elf.data(), sizeof header);
  // Header i lies at e_shoff + i * e_shentsize: with a table at 1000 and entries of 64 bytes,
  // header 3 starts at 1192. One that would run past the end comes back all zero instead of being
  // read.
  const auto section = [&](std::size_t i) {
    Elf64_Shdr shdr{};
    const std::size_t at = header.e_shoff + i * header.e_shentsize;
    if (at + sizeof shdr <= elf.size()) std::memcpy(&shdr, elf.data() + at, sizeof shdr);
    return shdr;
  };
  // e_shstrndx is the index of the section that holds the names, and each sh_name is an offset
  // into it: a section at 5000 and an sh_name of 27 put the name at 5027.
  const Elf64_Shdr names = section(header.e_shstrndx);
  std::vector<std::string> result;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const std::size_t at = names.sh_offset + section(i).sh_name;
    if (at >= elf.size()) continue;
    const char* name = reinterpret_cast<const char*>(elf.data() + at);
    // The length is bounded by the bytes left, so a name with no terminating zero ends with the
    // file.
    result.emplace_back(name, strnlen(name, elf.size() - at));
  }
  return result;
}

// Written out for every run, the tool carries no debug information, whatever the build type.
TEST(ProgramResources, ToolCarriesNoDebugInformation) {
  const auto tool = kernel::FindResource(u"TESTDOC", kernel::ResourceType::RCData);
  ASSERT_TRUE(tool.has_value());
  const auto names = SectionNames(*tool);
  // Shows that the names were really read: an empty list would pass the loop below without one
  // check.
  EXPECT_TRUE(std::find(names.begin(), names.end(), ".text") != names.end());
  // rfind from position 0 can match only at the start: ".debug_info" gives 0 and fails, ".text"
  // gives npos and passes.
  for (const auto& name : names) EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
}

// The pictures installed for the desktop are what the committed drawing script draws, in the
// sizes their names give.
TEST(DesktopIcons, EveryPictureIsTheDrawingScriptsOwn) {
  if (std::string(PYTHON3).empty()) GTEST_SKIP() << "no python3 (scripts/bootstrap installs it)";
  // The script draws into a temporary folder, so the committed pictures stay as they are for the
  // comparison.
  testsupport::TempDir drawn;
  const std::string folder = ICON_FOLDER;
  const auto run = testsupport::RunProgram({PYTHON3, folder + "/draw_mainicon.py", drawn.path().string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const struct {
    const char* name;
    int size;  // 0: the scalable one
  } pictures[] = {{"MAINICON-16.png", 16}, {"MAINICON-32.png", 32}, {"pellivor-48.png", 48},
                  {"pellivor-128.png", 128}, {"pellivor.svg", 0}};
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture.name);
    const std::string committed = testsupport::ReadFile(folder + "/" + picture.name);
    EXPECT_EQ(committed, testsupport::ReadFile(drawn / picture.name)) << "run the script again";
    // The scalable picture has no pixel size to compare, so its view box is checked and the image
    // checks are skipped.
    if (picture.size == 0) {
      EXPECT_NE(committed.find("viewBox=\"0 0 32 32\""), std::string::npos);
      continue;
    }
    const QImage image(QString::fromStdString(folder + "/" + picture.name));
    EXPECT_EQ(image.size(), QSize(picture.size, picture.size));
    EXPECT_TRUE(image.hasAlphaChannel());
  }
}

}  // namespace
