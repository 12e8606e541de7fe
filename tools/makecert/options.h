#pragma once
// The tool's command line: MakeCert's options, parsed into what a run asks for.
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"

namespace makecert {

enum class CertType { Unspecified, End, Authority };

struct Options {
  std::string subjectName = "CN=Joe's-Software-Emporium";  // -n; MakeCert's own default
  std::string algorithm = "sha256";                          // -a, lower case
  std::vector<std::string> ekus;                             // -eku
  bool selfSigned = false;                                   // -r
  std::optional<std::string> subjectPvk;                     // -sv
  std::optional<std::string> subjectContainer;               // -sk
  std::optional<crypto::KeySpec> keySpec;                    // -sky
  std::optional<std::string> outputFile;                     // the positional argument
  std::optional<std::string> storeName;                      // -ss
  crypto::Location location = crypto::Location::CurrentUser;  // -sr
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
  bool usage = false;                                        // -? or -!
};

struct ParsedCommandLine {
  Options options;
  std::vector<std::string> errors;  // each a whole "Error: " line without its line end
};

// Parses the arguments after the tool's own name. Options may begin with '-' or '/' and are
// case-insensitive; a word that begins with '/' and names no option is a path.
ParsedCommandLine ParseCommandLine(std::span<const std::string> args);

// mm/dd/yyyy as 00:00:00 GMT of that day; nullopt when it is no such date (years 1950-9999).
std::optional<std::time_t> ParseDate(const std::string& text);

// The usage text, one line per element.
std::vector<std::string> UsageLines();

}  // namespace makecert
