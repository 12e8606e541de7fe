// Deriving a certificate job from the window's four field texts.
#include <gtest/gtest.h>

#include <string>

#include "certjob/CertificateJob.h"
#include "platform/kernel/text.h"

namespace {

struct JobCase {
  const char* name;
  std::u16string cn, rootstore, personalstore, folder;
  // Expected values.
  std::u16string commonname, rootstorename, personalstorename, targetfolder;
  std::u16string rootcommand, usercommand;
};

std::u16string RootLine(const std::u16string& cn, const std::u16string& folder,
                        const std::u16string& store) {
  return u" -n \"CN=" + cn + u" Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"" +
         folder + cn + u".pvk\" \"" + folder + cn + u".cer\" -ss " + store +
         u" -len 1024 -sr localMachine";
}

std::u16string UserLine(const std::u16string& cn, const std::u16string& folder,
                        const std::u16string& store) {
  return u" -pe -n \"CN=" + cn + u" User Certificate\" -ss " + store +
         u" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv \"" + folder + cn + u".pvk\" -ic \"" + folder + cn +
         u".cer\"";
}

JobCase Case(const char* name, std::u16string cn, std::u16string root, std::u16string personal,
             std::u16string folder, std::u16string expectCn, std::u16string expectRoot,
             std::u16string expectPersonal, std::u16string expectFolder) {
  return {name,
          std::move(cn),
          std::move(root),
          std::move(personal),
          std::move(folder),
          expectCn,
          expectRoot,
          expectPersonal,
          expectFolder,
          RootLine(expectCn, expectFolder, expectRoot),
          UserLine(expectCn, expectFolder, expectPersonal)};
}

TEST(CertificateJob, DerivesEveryFieldFromTheFourTexts) {
  const JobCase cases[] = {
      Case("defaults", u"ROVava", u"Root", u"My", u"/home/ann/work", u"ROVava", u"Root", u"My",
           u"/home/ann/work/"),
      Case("folder already ends in slash", u"ROVava", u"Root", u"My", u"/work/", u"ROVava",
           u"Root", u"My", u"/work/"),
      Case("blank after folder dropped before the slash", u"ROVava", u"Root", u"My", u"/work ",
           u"ROVava", u"Root", u"My", u"/work/"),
      Case("blanks and tabs around every field", u" \tROVava\t ", u"\tRoot ", u" My\t",
           u"\t /work\t", u"ROVava", u"Root", u"My", u"/work/"),
      Case("control characters count as blanks", u"\x01\nname\r\x1f", u"Root", u"My",
           u"/w\x7f", u"name", u"Root", u"My", u"/w\x7f/"),
      Case("backslash is no delimiter here", u"ROVava", u"Root", u"My", u"C:\\Work\\",
           u"ROVava", u"Root", u"My", u"C:\\Work\\/"),
      Case("empty folder", u"ROVava", u"Root", u"My", u"", u"ROVava", u"Root", u"My", u"/"),
      Case("blank folder", u"ROVava", u"Root", u"My", u"  \t ", u"ROVava", u"Root", u"My", u"/"),
      Case("root folder", u"ROVava", u"Root", u"My", u"/", u"ROVava", u"Root", u"My", u"/"),
      Case("empty common name", u"", u"Root", u"My", u"/w", u"", u"Root", u"My", u"/w/"),
      Case("blank inside a store name stays", u"ROVava", u"Trusted Root", u"My Store", u"/w",
           u"ROVava", u"Trusted Root", u"My Store", u"/w/"),
      Case("common name characters copied as they are", u"a/b\"c%s*?<é😀>", u"Root", u"My",
           u"/w", u"a/b\"c%s*?<é😀>", u"Root", u"My", u"/w/"),
      Case("percent in folder is not a template", u"n", u"%s", u"%s%s", u"/100%s", u"n", u"%s",
           u"%s%s", u"/100%s/"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CertificateJob job = DeriveCertificateJob(c.cn, c.rootstore, c.personalstore, c.folder);
    EXPECT_EQ(job.Commonname, c.commonname);
    EXPECT_EQ(job.Rootstorename, c.rootstorename);
    EXPECT_EQ(job.Personalstorename, c.personalstorename);
    EXPECT_EQ(job.Targetfolder, c.targetfolder);
    EXPECT_EQ(job.Toolfile, c.targetfolder + u"makecert.exe");
    EXPECT_EQ(job.Pvkfile, c.targetfolder + c.commonname + u".pvk");
    EXPECT_EQ(job.Cerfile, c.targetfolder + c.commonname + u".cer");
    EXPECT_EQ(kernel::ToUtf8(job.Rootcommand), kernel::ToUtf8(c.rootcommand));
    EXPECT_EQ(kernel::ToUtf8(job.Usercommand), kernel::ToUtf8(c.usercommand));
  }
}

// The templates written out once, character for character, with the defaults in them.
TEST(CertificateJob, CommandLinesOfTheDefaults) {
  const CertificateJob job = DeriveCertificateJob(u"ROVava", u"Root", u"My", u"/home/ann/work");
  EXPECT_EQ(job.Rootcommand,
            u" -n \"CN=ROVava Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv "
            u"\"/home/ann/work/ROVava.pvk\" \"/home/ann/work/ROVava.cer\" -ss Root -len 1024 -sr "
            u"localMachine");
  EXPECT_EQ(job.Usercommand,
            u" -pe -n \"CN=ROVava User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv "
            u"\"/home/ann/work/ROVava.pvk\" -ic \"/home/ann/work/ROVava.cer\"");
  const CertificateJob unnamed = DeriveCertificateJob(u"", u"Root", u"My", u"/w");
  EXPECT_EQ(unnamed.Pvkfile, u"/w/.pvk");
  EXPECT_EQ(unnamed.Cerfile, u"/w/.cer");
  EXPECT_NE(unnamed.Rootcommand.find(u"\"CN= Root Certificate\""), std::u16string::npos);
  EXPECT_NE(unnamed.Usercommand.find(u"\"CN= User Certificate\""), std::u16string::npos);
}

TEST(CertificateJob, TrimAndDelimiter) {
  EXPECT_EQ(Trim(u""), u"");
  EXPECT_EQ(Trim(u" \t\r\n "), u"");
  EXPECT_EQ(Trim(u" a b "), u"a b");
  EXPECT_EQ(Trim(u"\x21x\x21"), u"\x21x\x21");  // '!' is above the blank
  EXPECT_EQ(Trim(std::u16string(u"\0a\0", 3)), u"a");
  EXPECT_EQ(WithTrailingDelimiter(u""), u"/");
  EXPECT_EQ(WithTrailingDelimiter(u"a"), u"a/");
  EXPECT_EQ(WithTrailingDelimiter(u"a//"), u"a//");
}

}  // namespace
