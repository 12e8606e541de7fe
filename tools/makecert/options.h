#pragma once
// The tool's command line: MakeCert's options, parsed into what a run asks for.
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace makecert {

enum class CertType { Unspecified, End, Authority };
// The key's use, with CryptoAPI's numbers (AT_KEYEXCHANGE, AT_SIGNATURE).
enum class KeySpec : std::uint32_t { Exchange = 1, Signature = 2 };
enum class Location { CurrentUser, LocalMachine };

struct Options {
  std::string subjectName = "CN=Joe's-Software-Emporium";  // -n; MakeCert's own default
  std::string algorithm = "sha256";                          // -a, lower case
  std::vector<std::string> ekus;                             // -eku
  bool selfSigned = false;                                   // -r
  std::optional<std::string> subjectPvk;                     // -sv
  std::optional<std::string> subjectContainer;               // -sk
  std::optional<KeySpec> keySpec;                            // -sky
  std::optional<std::string> outputFile;                     // the positional argument
  std::optional<std::string> storeName;                      // -ss
  Location location = Location::CurrentUser;                 // -sr
  int keyBits = 2048;                                        // -len
  bool exportable = false;                                   // -pe
  std::optional<std::string> issuerPvk;                      // -iv
  std::optional<std::string> issuerCert;                     // -ic
  std::optional<std::time_t> notBefore;                      // -b, 00:00:00 GMT of that day
  std::optional<std::time_t> notAfter;                       // -e, 23:59:59 GMT of that day
  std::optional<int> months;                                 // -m
  CertType certType = CertType::Unspecified;                 // -cy
  std::optional<int> pathLength;                             // -h
  std::optional<std::uint32_t> serial;                       // -#
  bool usage = false;                                        // -?, -! or --help
  bool version = false;                                      // --version
  bool json = false;                                         // --json: say what was made, as JSON
};

struct ParsedCommandLine {
  Options options;
  std::vector<std::string> errors;  // each a whole "Error: " line without its line end
};

// Parses the arguments after the tool's own name. Options may begin with '-' or '/' and are
// case-insensitive; a word that begins with '/' and names no option is a path.
ParsedCommandLine ParseCommandLine(std::span<const std::string> args);

// Time in seconds since 1970 as GMT without the C library's time zone functions (which the
// platforms spell differently). TimeOf counts a month past 12 and a day past the month's end on
// into the following ones.
struct CivilTime {
  int year, month, day;
  std::time_t secondsIntoDay;
};
std::time_t TimeOf(int year, int month, int day, std::time_t secondsIntoDay = 0);
CivilTime CivilTimeOf(std::time_t t);

// mm/dd/yyyy as 00:00:00 GMT of that day; nullopt when it is no such date (years 1950-9999).
std::optional<std::time_t> ParseDate(const std::string& text);

// The last second of the day that starts at `day`, as -e takes it.
std::time_t EndOfDay(std::time_t day);

// The end of the validity period without -e or -m: the last second of this date, GMT.
inline constexpr const char* kDefaultEndDate = "12/31/2039";
std::time_t DefaultNotAfter();

// A signature hash that -a names.
struct SignatureHash {
  std::string_view name;  // lower case
  int digestBytes;
  int digestInfoPrefix;  // the bytes before the digest in its PKCS #1 DigestInfo
};
// The hash that -a names (lower case), or null.
const SignatureHash* SignatureHashNamed(std::string_view lowerName);

// Whether the text is an object identifier in dotted form: at least two arcs of digits, the
// first 0, 1 or 2, the second below 40 under 0 and 1.
bool IsDottedOid(std::string_view text);

// The options as the command line writes them ("-n", "--help"), each with the name of its value
// (empty for a flag) and the words that value may be (empty: any), for the shell's completion.
struct OptionWord {
  std::string word;
  std::string valueName;
  std::vector<std::string> choices;
};
std::vector<OptionWord> OptionWords();

// The usage text made from the table of options, each with what a run takes without it; shown
// by -?, -! and --help. One line per element.
std::vector<std::string> UsageLines();

}  // namespace makecert
