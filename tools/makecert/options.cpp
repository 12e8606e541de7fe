#include "tools/makecert/options.h"

#include <charconv>
#include <functional>
#include <string_view>

#include "platform/crypto/OpenSsl.h"
#include "tools/makecert/text.h"

namespace makecert {
namespace {

constexpr int kMinKeyBits = 512;
constexpr int kMaxKeyBits = 16384;

struct OptionSpec {
  std::string_view name;  // lower case, without the leading '-' or '/'
  bool takesValue;
  std::string_view valueName;
  std::string_view help;
};

constexpr OptionSpec kOptions[] = {
    {"n", true, "name", "subject's X.500 name, e.g. \"CN=Test,O=Example\" (parts separated by , or ;)"},
    {"a", true, "algorithm", "signature hash: md5, sha1, sha256 (default), sha384 or sha512"},
    {"eku", true, "oid[,oid]", "enhanced key usage OIDs, comma-separated"},
    {"r", false, "", "create a self-signed certificate"},
    {"sv", true, "pvkFile", "subject's PVK file; its key is used, or a new key is written there"},
    {"sk", true, "keyName", "subject's key container; made when missing"},
    {"sky", true, "keytype", "subject's key type: signature (2) or exchange (1)"},
    {"ss", true, "store", "subject's certificate store that receives the certificate"},
    {"sr", true, "location", "subject's store location: CurrentUser (default) or LocalMachine"},
    {"len", true, "bits", "length of a generated key in bits (default 2048)"},
    {"pe", false, "", "mark a generated private key as exportable"},
    {"iv", true, "pvkFile", "issuer's PVK file"},
    {"ic", true, "certFile", "issuer's certificate file"},
    {"b", true, "mm/dd/yyyy", "start of the validity period (default now)"},
    {"e", true, "mm/dd/yyyy", "end of the validity period (default 12/31/2039)"},
    {"m", true, "months", "length of the validity period in months"},
    {"cy", true, "type", "certificate type: end or authority"},
    {"h", true, "number", "maximum height of the tree below an authority"},
    {"#", true, "number", "serial number, 1 to 2147483647 (default random)"},
    {"?", false, "", "show this usage"},
    {"!", false, "", "show this usage"},
};

const OptionSpec* FindOption(std::string_view lowerName) {
  for (const auto& spec : kOptions)
    if (spec.name == lowerName) return &spec;
  return nullptr;
}

// The option a word names, or null: '-' or '/' followed by a known option's name.
const OptionSpec* OptionNamedBy(const std::string& word) {
  if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return nullptr;
  return FindOption(Lower(std::string_view(word).substr(1)));
}

std::optional<long long> ParseInteger(const std::string& text, long long min, long long max) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    return std::nullopt;
  return value;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto first = part.find_first_not_of(" \t");
    const auto last = part.find_last_not_of(" \t");
    parts.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::time_t> ParseDate(const std::string& text) {
  // Exactly mm/dd/yyyy, with one or two digits for month and day.
  int parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t digits = pos - start;
    if (digits == 0 || (i < 2 && digits > 2) || (i == 2 && digits != 4)) return std::nullopt;
    for (std::size_t k = start; k < pos; ++k) parts[i] = parts[i] * 10 + (text[k] - '0');
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '/') return std::nullopt;
      ++pos;
    }
  }
  if (pos != text.size()) return std::nullopt;
  const int month = parts[0], day = parts[1], year = parts[2];
  if (year < 1950 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return timegm(&tm);
}

std::vector<std::string> UsageLines() {
  std::vector<std::string> lines = {
      "Usage: makecert [options] [outputCertificateFile]",
      "Makes an X.509 certificate, writes it to the file as DER and/or installs it in a store.",
      "Options (case-insensitive, with - or /):",
  };
  for (const auto& spec : kOptions) {
    std::string line = " -" + std::string(spec.name);
    if (spec.takesValue) line += " <" + std::string(spec.valueName) + ">";
    if (line.size() < 24) line.resize(24, ' ');
    else line += ' ';
    lines.push_back(line + std::string(spec.help));
  }
  lines.push_back("A self-signed certificate needs -r; an issued one needs -iv and -ic.");
  lines.push_back("Prints \"Succeeded\" on success; otherwise lines beginning \"Error: \", then \"Failed\".");
  return lines;
}

ParsedCommandLine ParseCommandLine(std::span<const std::string> args) {
  ParsedCommandLine result;
  Options& o = result.options;
  auto error = [&](std::string text) { result.errors.push_back("Error: " + std::move(text)); };
  std::vector<std::string> seen;  // options with values given so far, to refuse repeats
  std::vector<std::string> positional;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const OptionSpec* spec = OptionNamedBy(word);
    if (!spec) {
      if (word.size() >= 2 && word[0] == '-') {
        error("Unknown option " + Quoted(word) + "; -? lists the options");
        continue;
      }
      positional.push_back(word);
      continue;
    }
    const std::string shown = "-" + std::string(spec->name);
    if (!spec->takesValue) {
      if (spec->name == "r") o.selfSigned = true;
      else if (spec->name == "pe") o.exportable = true;
      else o.usage = true;
      continue;
    }
    // A value is the next word, unless that word is missing or is another option.
    if (i + 1 >= args.size() || (args[i + 1].size() >= 2 && args[i + 1][0] == '-' && OptionNamedBy(args[i + 1]))) {
      error("Option " + shown + " needs a value (" + std::string(spec->valueName) + ")");
      continue;
    }
    const std::string& value = args[++i];
    if (spec->name != "eku") {
      bool repeated = false;
      for (const auto& s : seen) repeated = repeated || s == spec->name;
      if (repeated) {
        error("Option " + shown + " is given more than once");
        continue;
      }
      seen.emplace_back(spec->name);
    }
    const std::string_view name = spec->name;
    if (name == "n") {
      if (value.find_first_not_of(" \t") == std::string::npos) error("The subject name (-n) is empty");
      o.subjectName = value;
    } else if (name == "a") {
      const std::string a = Lower(value);
      if (a == "md5" || a == "sha1" || a == "sha256" || a == "sha384" || a == "sha512")
        o.algorithm = a;
      else
        error("Unknown signature algorithm " + Quoted(value) + " for -a; use md5, sha1, sha256, sha384 or sha512");
    } else if (name == "eku") {
      for (const auto& oid : SplitCommas(value)) {
        const bool numeric = !oid.empty() && oid.find_first_not_of("0123456789.") == std::string::npos;
        const crypto::Asn1ObjectPtr object(numeric ? OBJ_txt2obj(oid.c_str(), 1) : nullptr);
        if (!object) {
          error("Bad enhanced key usage " + Quoted(oid) + " for -eku; give dotted OIDs such as 1.3.6.1.5.5.7.3.3");
          continue;
        }
        o.ekus.push_back(oid);
      }
    } else if (name == "sv") {
      if (value.empty()) error("The subject's key file (-sv) is empty");
      o.subjectPvk = value;
    } else if (name == "sk") {
      if (value.empty() || !IsValidUtf8(value))
        error("Bad key container name " + Quoted(value) + " for -sk: it must be non-empty UTF-8 text");
      o.subjectContainer = value;
    } else if (name == "sky") {
      const std::string v = Lower(value);
      if (v == "signature" || v == "2") o.keySpec = crypto::KeySpec::Signature;
      else if (v == "exchange" || v == "1") o.keySpec = crypto::KeySpec::Exchange;
      else error("Unknown key type " + Quoted(value) + " for -sky; use signature or exchange");
    } else if (name == "ss") {
      if (!IsValidUtf8(value)) error("Bad store name " + Quoted(value) + " for -ss: it is no UTF-8 text");
      o.storeName = value;
    } else if (name == "sr") {
      const std::string v = Lower(value);
      if (v == "currentuser") o.location = crypto::Location::CurrentUser;
      else if (v == "localmachine") o.location = crypto::Location::LocalMachine;
      else error("Unknown store location " + Quoted(value) + " for -sr; use CurrentUser or LocalMachine");
    } else if (name == "len") {
      if (auto bits = ParseInteger(value, kMinKeyBits, kMaxKeyBits))
        o.keyBits = static_cast<int>(*bits);
      else
        error("Bad key length " + Quoted(value) + " for -len; give a number of bits from 512 to 16384");
    } else if (name == "iv") {
      if (value.empty()) error("The issuer's key file (-iv) is empty");
      o.issuerPvk = value;
    } else if (name == "ic") {
      if (value.empty()) error("The issuer's certificate file (-ic) is empty");
      o.issuerCert = value;
    } else if (name == "b" || name == "e") {
      auto date = ParseDate(value);
      if (!date) {
        error("Bad date " + Quoted(value) + " for " + shown + "; give a date as mm/dd/yyyy, from 1950 on");
      } else if (name == "b") {
        o.notBefore = *date;
      } else {
        o.notAfter = *date + 24 * 60 * 60 - 1;
      }
    } else if (name == "m") {
      if (auto months = ParseInteger(value, 1, 12000)) o.months = static_cast<int>(*months);
      else error("Bad number of months " + Quoted(value) + " for -m; give a number from 1 to 12000");
    } else if (name == "cy") {
      const std::string v = Lower(value);
      if (v == "end") o.certType = CertType::End;
      else if (v == "authority") o.certType = CertType::Authority;
      else error("Unknown certificate type " + Quoted(value) + " for -cy; use end or authority");
    } else if (name == "h") {
      if (auto h = ParseInteger(value, 0, 2147483647)) o.pathLength = static_cast<int>(*h);
      else error("Bad tree height " + Quoted(value) + " for -h; give a number from 0");
    } else if (name == "#") {
      if (auto serial = ParseInteger(value, 1, 2147483647)) o.serial = static_cast<std::uint32_t>(*serial);
      else error("Bad serial number " + Quoted(value) + " for -#; give a number from 1 to 2147483647");
    }
  }

  if (positional.size() == 1) {
    if (positional[0].empty()) error("The output certificate file name is empty");
    o.outputFile = positional[0];
  } else if (positional.size() > 1) {
    std::string names;
    for (const auto& p : positional) names += (names.empty() ? "" : ", ") + Quoted(p);
    error("More than one output certificate file given (" + names +
          "); give only one, and note that a store name of two words stands as two words");
  }
  return result;
}

}  // namespace makecert
