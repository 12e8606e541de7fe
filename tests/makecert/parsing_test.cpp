// The tool's parsers: X.500 names, dates, and the command line's shape.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tools/makecert/options.h"
#include "tools/makecert/text.h"
#include "tools/makecert/openssl/x500name.h"

namespace {

std::string OneLine(X509_NAME* name) {
  char buffer[512];
  X509_NAME_oneline(name, buffer, sizeof buffer);
  return buffer;
}

// The expected text shows what the parser settles: keys match in either case, S and ST both become
// ST, an OID works with or without its "OID." prefix, blanks around keys and bare values are
// dropped, and the parts keep their written order.
TEST(MakeCertX500Name, ParsesTheFormsMakeCertUsersWrite) {
  struct Case {
    const char* text;
    // X509_NAME_oneline prints each byte outside printable ASCII as \xHH, so the two UTF-8 bytes
    // of "Ü" are expected as the eight characters \xC3\x9C. The input "\41\c3\a4" gives the bytes
    // 41, C3 and A4, shown as A\xC3\xA4.
    const char* oneLine;
  } cases[] = {
      {"CN=ROVava Root Certificate", "/CN=ROVava Root Certificate"},
      {"CN=Test, O=Example; OU=Unit", "/CN=Test/O=Example/OU=Unit"},
      {"cn = spaced , c=DE", "/CN=spaced/C=DE"},
      {"CN=\"a, b; c\"", "/CN=a, b; c"},
      {"CN=\"say \"\"hi\"\"\"", "/CN=say \"hi\""},
      {"S=Bavaria,ST=Bavaria,L=Munich", "/ST=Bavaria/ST=Bavaria/L=Munich"},
      {"E=a@example.com,DC=example,DC=com", "/emailAddress=a@example.com/DC=example/DC=com"},
      {"OID.2.5.4.3=by oid,2.5.4.10=Org", "/CN=by oid/O=Org"},
      {"CN= Root Certificate", "/CN=Root Certificate"},
      {"CN=Ümlaut ✓", "/CN=\\xC3\\x9Cmlaut \\xE2\\x9C\\x93"},
      // Backslash escapes in a value without quotes.
      {"CN=Acme\\, Inc.", "/CN=Acme, Inc."},
      {"CN=\\<a\\>\\;b\\+c\\=d \\#e\\\\", "/CN=<a>;b\\+c=d #e\\"},  // oneline writes the plus escaped
      {"CN=J\\\"Q\\\" x, O=o", "/CN=J\"Q\" x/O=o"},
      {"CN=\\ padded\\ ", "/CN= padded "},
      {"CN=\\41\\c3\\a4", "/CN=A\\xC3\\xA4"},
      {"CN=\"quoted\\kept\"", "/CN=quoted\\kept"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto name = makecert::ParseX500Name(c.text, error);
    // A failed parse has to stop the test here, because the next line reads the name.
    ASSERT_TRUE(name) << c.text << ": " << error;
    EXPECT_EQ(OneLine(name.get()), c.oneLine) << c.text;
  }
}

TEST(MakeCertX500Name, RefusesWhatIsNoName) {
  struct Case {
    // A std::string rather than a literal pointer, since the 65-character name is built at run
    // time. It is one character over the limit of 64 that X.520 sets for a common name.
    std::string text;
    // Only a fragment of the message, searched for below, so the wording around it may change
    // without breaking the case.
    const char* reason;
  } cases[] = {
      {"ROVava", "has no \"=\""},
      {"XX=1", "unknown attribute \"XX\""},
      {"CN=a,,O=b", "empty part"},
      {"CN=a,", "ends in a separator"},
      {"CN=\"open", "never closed"},
      {"CN=\"q\" tail", "followed by more text"},
      {"CN=a\"b", "holds a double quote; write it as \\\""},
      {"CN=Acme, Inc.", "the part \"Inc.\" has no \"=\"; write each part as KEY=value, and a comma"},
      {"CN=C:\\Users", "holds a backslash that escapes nothing"},
      {"CN=a\\", "holds a backslash that escapes nothing"},
      {"CN=a\\4", "holds a backslash that escapes nothing"},
      {"CN=\\ff", "is no UTF-8 text"},
      {"C=Germany", "does not fit attribute \"C\""},
      {"CN=" + std::string(65, 'x'), "does not fit attribute \"CN\""},
      {"CN=\xff\xfe", "is no UTF-8 text: \"\\xFF\\xFE\""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(makecert::ParseX500Name(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
  }
}

TEST(MakeCertDates, TakeOnlyRealCalendarDays) {
  EXPECT_EQ(makecert::ParseDate("01/01/1970"), 0);
  EXPECT_EQ(makecert::ParseDate("2/29/2024"), 1709164800);
  // This value is above 2147483647, so the result must not pass through a signed 32-bit integer.
  EXPECT_EQ(makecert::ParseDate("12/31/2039"), 2208902400);
  // Each string breaks one rule: 2023 has no 29 February, April has 30 days, the year needs
  // exactly four digits and the month at most two, slashes are the only separator, and nothing may
  // follow the year.
  for (const char* bad : {"02/29/2023", "13/01/2020", "00/10/2020", "04/31/2020", "1/1/20", "01-01-2020",
                          "01/01/2020x", "", "01/01/1949", "001/01/2020", "a/b/cdef", "12/31/99999"})
    EXPECT_FALSE(makecert::ParseDate(bad)) << bad;
}

TEST(MakeCertCommandLine, OptionsAreCaseInsensitiveWithDashOrSlash) {
  const std::vector<std::string> args = {"/N", "CN=x", "-A", "SHA512", "/Sr", "LOCALMACHINE", "-SKY", "exchange",
                                         "-R", "/PE", "-Len", "4096", "/tmp/out.cer"};
  const auto parsed = makecert::ParseCommandLine(args);
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front();
  EXPECT_EQ(parsed.options.subjectName, "CN=x");
  EXPECT_EQ(parsed.options.algorithm, "sha512");
  EXPECT_EQ(parsed.options.location, makecert::Location::LocalMachine);
  EXPECT_EQ(parsed.options.keySpec, makecert::KeySpec::Exchange);
  EXPECT_TRUE(parsed.options.selfSigned);
  EXPECT_TRUE(parsed.options.exportable);
  EXPECT_EQ(parsed.options.keyBits, 4096);
  // A word that begins with '/' and names no option is a path.
  EXPECT_EQ(parsed.options.outputFile, "/tmp/out.cer");
}

TEST(MakeCertCommandLine, ReportsEveryFaultItFinds) {
  // "31/12/2020" fails because the month comes first and 31 is no month. The unknown -x must take
  // no value with it, or the final -n would be swallowed and its missing value never reported.
  const std::vector<std::string> args = {"-len", "big", "-b", "31/12/2020", "-x", "-n"};
  const auto parsed = makecert::ParseCommandLine(args);
  // Fatal on a wrong count, because the lines below index four entries. They also fix the order:
  // errors come in the order of the words.
  ASSERT_EQ(parsed.errors.size(), 4u);
  EXPECT_NE(parsed.errors[0].find("Bad key length \"big\""), std::string::npos);
  EXPECT_NE(parsed.errors[1].find("Bad date \"31/12/2020\" for -b"), std::string::npos);
  EXPECT_NE(parsed.errors[2].find("Unknown option \"-x\""), std::string::npos);
  EXPECT_NE(parsed.errors[3].find("Option -n needs a value"), std::string::npos);
  // rfind with position 0 can match only at the very start, which makes this a prefix check.
  for (const auto& e : parsed.errors) EXPECT_EQ(e.rfind("Error: ", 0), 0u) << e;
}

}  // namespace
