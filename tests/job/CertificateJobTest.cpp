// Deriving a certificate job from the window's four field texts.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "certjob/CertificateJob.h"
#include "platform/kernel/cmdline.h"
#include "platform/kernel/text.h"
#include "tests/support/certificates.h"
#include "tools/makecert/openssl/x500name.h"

namespace {

// `cn` to `folder` are typed in the window; the other texts are what the derivation must make of
// them.
struct JobCase {
  const char* name;
  std::u16string cn, rootstore, personalstore, folder;
  // Expected values.
  std::u16string commonname, rootstorename, personalstorename, targetfolder;
  std::u16string rootcommand, usercommand;
};

// Expects `cn` already trimmed and `folder` with its slash: "/work/" and "ROVava" give
// "/work/ROVava.pvk". It escapes nothing, so it holds only for values that need no escaping.
std::u16string RootLine(const std::u16string& cn, const std::u16string& folder,
                        const std::u16string& store) {
  return u" -n \"CN=" + cn + u" Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"" +
         folder + cn + u".pvk\" \"" + folder + cn + u".cer\" -ss " + store +
         u" -len 1024 -sr localMachine";
}

// Names the same key and certificate files as RootLine, here as the issuer's (-iv, -ic), so the
// two must build their paths alike.
std::u16string UserLine(const std::u16string& cn, const std::u16string& folder,
                        const std::u16string& store) {
  return u" -pe -n \"CN=" + cn + u" User Certificate\" -ss " + store +
         u" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv \"" + folder + cn + u".pvk\" -ic \"" + folder + cn +
         u".cer\"";
}

// The command lines are built from the expected values and not from the typed ones, so a blank
// that survives trimming shows up there too. The expected texts are copied, not moved, because
// RootLine and UserLine read them again further down the same list.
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
  // Two borders are tested here: characters up to the blank (0x20) are trimmed at the ends, while
  // 0x7f is above it and stays, and only "/" counts as a folder's end, so "C:\Work\" still gets
  // one.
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
      Case("common name characters copied into the paths", u"a/b\"c%s*?<é😀>", u"Root", u"My",
           u"/w", u"a/b\"c%s*?<é😀>", u"Root", u"My", u"/w/"),
      Case("percent in folder is not a template", u"n", u"%s", u"%s%s", u"/100%s", u"n", u"%s",
           u"%s%s", u"/100%s/"),
  };
  for (const auto& c : cases) {
    // Puts the case's name into each failure message, since the checks below are the same lines
    // for the whole table.
    SCOPED_TRACE(c.name);
    const CertificateJob job = DeriveCertificateJob(c.cn, c.rootstore, c.personalstore, c.folder);
    EXPECT_EQ(job.Commonname, c.commonname);
    EXPECT_EQ(job.Rootstorename, c.rootstorename);
    EXPECT_EQ(job.Personalstorename, c.personalstorename);
    EXPECT_EQ(job.Targetfolder, c.targetfolder);
    EXPECT_EQ(job.Toolfile, c.targetfolder + u"makecert.exe");
    EXPECT_EQ(job.Pvkfile, c.targetfolder + c.commonname + u".pvk");
    EXPECT_EQ(job.Cerfile, c.targetfolder + c.commonname + u".cer");
    // Names with characters that the command line escapes are in the table below.
    if (c.commonname.find_first_of(u",;+=\"\\<>#") != std::u16string::npos) continue;
    // Compared as UTF-8, so that a failure prints readable text. The "%s" case gets this far and
    // shows that typed values are not taken as format strings.
    EXPECT_EQ(kernel::ToUtf8(job.Rootcommand), kernel::ToUtf8(c.rootcommand));
    EXPECT_EQ(kernel::ToUtf8(job.Usercommand), kernel::ToUtf8(c.usercommand));
  }
}

// The templates written out once, character for character, with the defaults in them.
TEST(CertificateJob, CommandLinesOfTheDefaults) {
  // Does not use RootLine and UserLine, so a mistake shared by them and the table above cannot
  // hide here.
  const CertificateJob job = DeriveCertificateJob(u"ROVava", u"Root", u"My", u"/home/ann/work");
  EXPECT_EQ(job.Rootcommand,
            u" -n \"CN=ROVava Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv "
            u"\"/home/ann/work/ROVava.pvk\" \"/home/ann/work/ROVava.cer\" -ss Root -len 1024 -sr "
            u"localMachine");
  EXPECT_EQ(job.Usercommand,
            u" -pe -n \"CN=ROVava User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv "
            u"\"/home/ann/work/ROVava.pvk\" -ic \"/home/ann/work/ROVava.cer\"");
  // An empty name is no error for the derivation: the files are then just ".pvk" and ".cer", and
  // the blank before "Root Certificate" stays in the subject.
  const CertificateJob unnamed = DeriveCertificateJob(u"", u"Root", u"My", u"/w");
  EXPECT_EQ(unnamed.Pvkfile, u"/w/.pvk");
  EXPECT_EQ(unnamed.Cerfile, u"/w/.cer");
  EXPECT_NE(unnamed.Rootcommand.find(u"\"CN= Root Certificate\""), std::u16string::npos);
  EXPECT_NE(unnamed.Usercommand.find(u"\"CN= User Certificate\""), std::u16string::npos);
}

// Values that the command line's or the X.500 name's syntax gives a meaning to: each command line
// as written, and what the tool makes of it, word for word and name for name.
struct TypedCase {
  // Unlike JobCase, the command lines are written out in full, because RootLine and UserLine do
  // not escape.
  std::u16string cn, rootstore, personalstore, folder;
  std::u16string rootcommand, usercommand;
};

const TypedCase kTyped[] = {
    {u"Acme, Inc.", u"Root", u"My", u"/w",
     u" -n \"CN=Acme\\, Inc. Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"/w/Acme, Inc..pvk\" "
     u"\"/w/Acme, Inc..cer\" -ss Root -len 1024 -sr localMachine",
     u" -pe -n \"CN=Acme\\, Inc. User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv "
     u"\"/w/Acme, Inc..pvk\" -ic \"/w/Acme, Inc..cer\""},
    {u"Jörg \"Q\" ærø", u"Root", u"My", u"/w",
     u" -n \"CN=Jörg \\\\\\\"Q\\\\\\\" ærø Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv "
     u"\"/w/Jörg \\\"Q\\\" ærø.pvk\" \"/w/Jörg \\\"Q\\\" ærø.cer\" -ss Root -len 1024 -sr localMachine",
     u" -pe -n \"CN=Jörg \\\\\\\"Q\\\\\\\" ærø User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv "
     u"\"/w/Jörg \\\"Q\\\" ærø.pvk\" -ic \"/w/Jörg \\\"Q\\\" ærø.cer\""},
    {u"<a>;b+c=d #e", u"Root", u"My", u"/w",
     u" -n \"CN=\\<a\\>\\;b\\+c\\=d \\#e Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv "
     u"\"/w/<a>;b+c=d #e.pvk\" \"/w/<a>;b+c=d #e.cer\" -ss Root -len 1024 -sr localMachine",
     u" -pe -n \"CN=\\<a\\>\\;b\\+c\\=d \\#e User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv "
     u"\"/w/<a>;b+c=d #e.pvk\" -ic \"/w/<a>;b+c=d #e.cer\""},
    {u"back\\slash\\", u"Root", u"My", u"C:\\Work\\",
     u" -n \"CN=back\\\\slash\\\\ Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv "
     u"\"C:\\Work\\/back\\slash\\.pvk\" \"C:\\Work\\/back\\slash\\.cer\" -ss Root -len 1024 -sr localMachine",
     u" -pe -n \"CN=back\\\\slash\\\\ User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv "
     u"\"C:\\Work\\/back\\slash\\.pvk\" -ic \"C:\\Work\\/back\\slash\\.cer\""},
    {u"ROVava", u"Trusted Root", u"My \"Q\" Store", u"/it's \"here\"\\",
     u" -n \"CN=ROVava Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv "
     u"\"/it's \\\"here\\\"\\/ROVava.pvk\" \"/it's \\\"here\\\"\\/ROVava.cer\" -ss \"Trusted Root\" -len 1024 "
     u"-sr localMachine",
     u" -pe -n \"CN=ROVava User Certificate\" -ss \"My \\\"Q\\\" Store\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv "
     u"\"/it's \\\"here\\\"\\/ROVava.pvk\" -ic \"/it's \\\"here\\\"\\/ROVava.cer\""},
    {u"n", u"a\"b", u"\t", u"/w",
     u" -n \"CN=n Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"/w/n.pvk\" \"/w/n.cer\" -ss \"a\\\"b\" "
     u"-len 1024 -sr localMachine",
     u" -pe -n \"CN=n User Certificate\" -ss \"\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv \"/w/n.pvk\" -ic \"/w/n.cer\""},
};

// A name that cannot be parsed comes back as text with the reason, so the comparison in the caller
// fails and shows why.
std::string CommonNameOf(const std::string& x500) {
  std::string error;
  const auto name = makecert::ParseX500Name(x500, error);
  if (!name) return "unreadable: " + error;
  return testsupport::OnlyCommonName(name.get());
}

TEST(CertificateJob, TypedValuesReachTheToolExactly) {
  for (const auto& c : kTyped) {
    // The rows have no names, so the four typed values identify the one that failed.
    SCOPED_TRACE(kernel::ToUtf8(c.cn + u" | " + c.rootstore + u" | " + c.personalstore + u" | " + c.folder));
    const CertificateJob job = DeriveCertificateJob(c.cn, c.rootstore, c.personalstore, c.folder);
    EXPECT_EQ(kernel::ToUtf8(job.Rootcommand), kernel::ToUtf8(c.rootcommand));
    EXPECT_EQ(kernel::ToUtf8(job.Usercommand), kernel::ToUtf8(c.usercommand));

    const std::vector<std::u16string> root = kernel::SplitCommandLine(job.Rootcommand);
    // Sixteen words are written, and the count has one more in front: index 0 is the place before
    // -n, so the subject is at 2 and -sv at 8. ASSERT, because the lines below would read past the
    // end of a shorter list.
    ASSERT_EQ(root.size(), 17u);
    EXPECT_EQ(root[8], u"-sv");
    EXPECT_EQ(root[9], job.Pvkfile);
    EXPECT_EQ(root[10], job.Cerfile);
    EXPECT_EQ(root[12], job.Rootstorename);
    const std::vector<std::u16string> user = kernel::SplitCommandLine(job.Usercommand);
    // Counted the same way, with 13 words written: the subject is at 3, the store at 5, the key
    // file at 11 and the certificate at 13.
    ASSERT_EQ(user.size(), 14u);
    // In the last row this is an empty word; if it were lost, the words after it would move up by
    // one and the count would be 13.
    EXPECT_EQ(user[5], job.Personalstorename);
    EXPECT_EQ(user[11], job.Pvkfile);
    EXPECT_EQ(user[13], job.Cerfile);
    // The subject names as the tool's -n reads them: one part, the exact common name.
    EXPECT_EQ(CommonNameOf(kernel::ToUtf8(root[2])), kernel::ToUtf8(job.Commonname + u" Root Certificate"));
    // The comma in "Acme, Inc." must not split the subject into two parts, which is what this
    // comparison would show.
    EXPECT_EQ(CommonNameOf(kernel::ToUtf8(user[3])), kernel::ToUtf8(job.Commonname + u" User Certificate"));
  }
}

// Every character a name may hold, alone and in company, comes back whole from both readers.
TEST(CertificateJob, EveryCharacterSurvivesBothReaders) {
  std::vector<std::u16string> names;
  // Covers the printable ASCII characters above the blank, 0x21 to 0x7e. The slash is left out
  // because a common name with it is refused as a file name.
  for (char16_t c = 0x21; c < 0x7f; ++c) {
    if (c == u'/') continue;
    names.push_back(std::u16string(1, c));
    names.push_back(u"a" + std::u16string(1, c) + u" " + std::u16string(2, c) + u"\\");
  }
  // Two backslashes before a quote and one at the very end, the two places where their number
  // matters.
  names.push_back(u"\\\\\"\\");
  // A tab within the name is not trimmed, yet it separates words, so the value has to be quoted.
  names.push_back(u"tab\tinside");
  // Letters beyond ASCII, and a character that takes two UTF-16 units, which must not be torn
  // apart.
  names.push_back(u"\u00e6\u00f8\u00e5 \u20ac \U0001F600");
  for (const auto& name : names) {
    // The same text is used for the name, both stores and the folder's end. The folder brings a
    // quote, a blank and a backslash right before the name, so for the name " a backslash meets a
    // quote in the path.
    const CertificateJob job = DeriveCertificateJob(name, name, name, u"/w\" \\" + name);
    const auto root = kernel::SplitCommandLine(job.Rootcommand);
    const auto user = kernel::SplitCommandLine(job.Usercommand);
    // A wrong count ends the whole test at this name, as the indexes below would no longer fit.
    ASSERT_EQ(root.size(), 17u) << kernel::ToUtf8(name);
    ASSERT_EQ(user.size(), 14u) << kernel::ToUtf8(name);
    EXPECT_EQ(root[9], job.Pvkfile) << kernel::ToUtf8(name);
    EXPECT_EQ(root[10], job.Cerfile) << kernel::ToUtf8(name);
    EXPECT_EQ(root[12], job.Rootstorename) << kernel::ToUtf8(name);
    EXPECT_EQ(user[5], job.Personalstorename) << kernel::ToUtf8(name);
    // Reads the subject through both steps, the command line's and the X.500 name's, and compares
    // it with the name before any escaping.
    EXPECT_EQ(CommonNameOf(kernel::ToUtf8(root[2])), kernel::ToUtf8(job.Commonname + u" Root Certificate"));
  }
}

TEST(CertificateJob, CommonNamesThatCannotNameAFile) {
  // The length is given for the last name because a plain literal would end at its zero character
  // and test just "a".
  for (const std::u16string& name :
       std::vector<std::u16string>{u"../esc", u"a/b", u"/", u".", u"..", std::u16string(u"a\0b", 3)}) {
    const std::u16string problem = CommonnameFileProblem(name);
    EXPECT_FALSE(problem.empty()) << kernel::ToUtf8(name);
    EXPECT_NE(problem.find(u"cannot be used"), std::u16string::npos);
  }
  // The message must quote the name as typed and say which character is to blame.
  EXPECT_NE(CommonnameFileProblem(u"../esc").find(u"\"../esc\" cannot be used: a file name cannot hold \"/\""),
            std::u16string::npos);
  // Only the exact names "." and ".." are refused, so "..." and names with a dot at one end pass.
  // A backslash is an ordinary character in a file name here, and an empty name is accepted too.
  for (const std::u16string& name : std::vector<std::u16string>{u"", u"...", u".a", u"a.", u"a\\b", u"ROVava", u"Acme, Inc."})
    EXPECT_EQ(CommonnameFileProblem(name), u"") << kernel::ToUtf8(name);
}

// Trim takes characters up to the blank from both ends and leaves those inside alone, as "a b"
// shows.
TEST(CertificateJob, TrimAndDelimiter) {
  EXPECT_EQ(Trim(u""), u"");
  EXPECT_EQ(Trim(u" \t\r\n "), u"");
  EXPECT_EQ(Trim(u" a b "), u"a b");
  EXPECT_EQ(Trim(u"\x21x\x21"), u"\x21x\x21");  // '!' is above the blank
  // Zero characters are trimmed as well; the length of 3 keeps them in the test's string.
  EXPECT_EQ(Trim(std::u16string(u"\0a\0", 3)), u"a");
  // This is why an empty folder field leads to "/" in the table of cases above.
  EXPECT_EQ(WithTrailingDelimiter(u""), u"/");
  EXPECT_EQ(WithTrailingDelimiter(u"a"), u"a/");
  // One slash at the end is enough to add nothing, and doubled ones are not reduced.
  EXPECT_EQ(WithTrailingDelimiter(u"a//"), u"a//");
}

}  // namespace
