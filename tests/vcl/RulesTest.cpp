// The application title and the text of the error box.
#include <gtest/gtest.h>

#include "platform/vcl/Application.h"

namespace {

TEST(ApplicationTitle, NameWithoutFolderCutAtFirstDotRestLowered) {
  const struct {
    std::u16string path, title;
  } cases[] = {
      {u"ABC.EXE", u"Abc"},
      {u"/usr/local/bin/pellivor", u"pellivor"},
      {u"./pellivor", u"pellivor"},
      {u"pELLIVOR", u"pellivor"},
      {u"/opt/My.Tool.v2", u"My"},
      {u"/dir.with.dots/TOOL", u"Tool"},
      {u"ÉCOLE.BIN", u"École"},
      {u".hidden", u""},
      {u"/", u""},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitleFromPath(c.path), c.title);
}

TEST(ErrorBoxText, FullStopOnlyAfterCharactersAboveTheFullStop) {
  const struct {
    std::u16string message, shown;
  } cases[] = {
      {u"Access denied", u"Access denied."},     // letter
      {u"Error 5", u"Error 5."},                 // digit
      {u"Done.", u"Done."},                      // already a full stop
      {u"(see above)", u"(see above)"},          // ')' is below '.'
      {u"trailing blank ", u"trailing blank "},  // so is the blank
      {u"dash-", u"dash-"},                      // '-' is below '.'
      {u"path/", u"path/."},                     // '/' is above '.'
      {u"über", u"über."},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown);
}

}  // namespace
