/*
 * Turns the argument words into an Options record and a list of error lines, and builds the usage
 * text and the completion words. All of these work from one table, kOptions, whose Opt value ties
 * a row to its case in the parser and to its default text. Parsing carries on after a bad word, so
 * one run can report several mistakes, and a refused value may still have been stored; the options
 * count only when the error list is empty. The date functions work in whole GMT days of 86400
 * seconds and share no state.
 */
#include "tools/makecert/options.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

#include "tools/makecert/text.h"

namespace makecert {
namespace {

// Both bounds are themselves accepted. The help row and the error message for -len spell the same
// numbers out, so all three places change together.
constexpr int kMinKeyBits = 512;
constexpr int kMaxKeyBits = 16384;

// The signature hashes -a names, in the order the usage and the messages list them, with the
// bytes that come before the digest in a PKCS #1 DigestInfo.
constexpr SignatureHash kDigests[] = {
    {"md5", 16, 18},    {"sha1", 20, 15},   {"sha256", 32, 19},
    {"sha384", 48, 19}, {"sha512", 64, 19},
};

// "md5, sha1, sha256, sha384 or sha512".
std::string DigestChoices() {
  std::string text;
  const std::size_t count = std::size(kDigests);
  // The first item is tested before the last one, so a table of a single row would give its bare
  // name without a leading " or ".
  for (std::size_t i = 0; i < count; ++i)
    text += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(kDigests[i].name);
  return text;
}

// Every option the tool takes, one row each: its name, what it stands for in the switch of
// ParseCommandLine, its value, and its help. The usage text is made from these rows.
enum class Opt {
  // A new value needs a row in kOptions and a case in DefaultOf and in the value switch of
  // ParseCommandLine. A new flag also needs a case in the flag switch there, whose default label
  // turns on the usage.
  Name, Algorithm, Eku, SelfSigned, SubjectPvk, SubjectContainer, KeyType, Store, Location, Length,
  Exportable, IssuerPvk, IssuerCert, Begin, End, Months, CertificateType, Height, Serial, Json, Usage, Version,
};

// An empty valueName is what makes a row a flag: the parser consumes the following word only when
// takesValue() is true. The views point at string literals, so they stay valid for the whole run.
struct OptionSpec {
  std::string_view name;       // lower case, without the leading '-' or '/'
  Opt opt;
  std::string_view valueName;  // empty: the option takes no value
  std::string_view help;
  bool repeatable = false;     // a value option that may be given more than once
  bool takesValue() const { return !valueName.empty(); }
};

// The rows appear in the usage in this order. Names must be lower case, since FindOption compares
// exactly against a lowered word. Names with two dashes keep the second one here, because only one
// leading character is stripped: "--json" is looked up as "-json".
constexpr OptionSpec kOptions[] = {
    {"n", Opt::Name, "name", "subject's X.500 name, e.g. \"CN=Test,O=Example\""},
    {"a", Opt::Algorithm, "algorithm", "signature hash"},
    {"eku", Opt::Eku, "oid[,oid]", "enhanced key usage OIDs, comma-separated; may be repeated", true},
    {"r", Opt::SelfSigned, "", "create a self-signed certificate"},
    {"sv", Opt::SubjectPvk, "pvkFile", "subject's PVK file; its key is used, or a new key is written there"},
    {"sk", Opt::SubjectContainer, "keyName", "subject's key container; made when missing"},
    {"sky", Opt::KeyType, "keytype", "subject's key type: signature (2) or exchange (1)"},
    {"ss", Opt::Store, "store", "subject's certificate store that receives the certificate"},
    {"sr", Opt::Location, "location", "subject's store location: CurrentUser or LocalMachine"},
    {"len", Opt::Length, "bits", "length of a generated key in bits, 512 to 16384"},
    {"pe", Opt::Exportable, "", "mark a generated private key as exportable"},
    {"iv", Opt::IssuerPvk, "pvkFile", "issuer's PVK file"},
    {"ic", Opt::IssuerCert, "certFile", "issuer's certificate file"},
    {"b", Opt::Begin, "mm/dd/yyyy", "start of the validity period"},
    {"e", Opt::End, "mm/dd/yyyy", "end of the validity period"},
    {"m", Opt::Months, "months", "length of the validity period in months"},
    {"cy", Opt::CertificateType, "type", "certificate type: end or authority"},
    {"h", Opt::Height, "number", "maximum height of the tree below an authority"},
    {"#", Opt::Serial, "number", "serial number, 1 to 2147483647"},
    {"-json", Opt::Json, "", "on success print what was made as one JSON object instead of \"Succeeded\""},
    {"?", Opt::Usage, "", "show this usage"},
    {"!", Opt::Usage, "", "show this usage"},
    {"-help", Opt::Usage, "", "show this usage"},
    {"-version", Opt::Version, "", "show the version"},
};

// What a run takes when the option is not given; empty for the options that show the usage.
std::string DefaultOf(Opt opt) {
  // Reading a default-constructed Options keeps the usage in step with the header for -n, -a, -sr
  // and -len. The answers written as literals below have to be kept in step by hand.
  const Options defaults;
  switch (opt) {
    case Opt::Name: return defaults.subjectName;
    case Opt::Algorithm: return defaults.algorithm;
    case Opt::Eku: return "none";
    case Opt::SelfSigned: return "off";
    case Opt::SubjectPvk: return "none";
    case Opt::SubjectContainer: return "a new container, unless -sv is given";
    case Opt::KeyType: return "signature";
    case Opt::Store: return "none";
    case Opt::Location: return defaults.location == Location::CurrentUser ? "CurrentUser" : "LocalMachine";
    case Opt::Length: return std::to_string(defaults.keyBits);
    case Opt::Exportable: return "off";
    case Opt::IssuerPvk: return "none";
    case Opt::IssuerCert: return "none";
    case Opt::Begin: return "now";
    case Opt::End: return kDefaultEndDate;
    case Opt::Months: return "none";
    case Opt::CertificateType: return "authority with -r, else end";
    case Opt::Height: return "no limit";
    case Opt::Serial: return "random";
    case Opt::Json: return "off";
    case Opt::Usage:
    case Opt::Version: return "";
  }
  // The switch has no default label, so a compiler can warn about an Opt left out; this return
  // covers the path after it.
  return "";
}

// Expects a name already in lower case and without its leading '-' or '/'. The pointer refers to
// the static table, so nobody frees it.
const OptionSpec* FindOption(std::string_view lowerName) {
  for (const auto& spec : kOptions)
    if (spec.name == lowerName) return &spec;
  return nullptr;
}

// The option a word names, or null: '-' or '/' followed by a known option's name.
const OptionSpec* OptionNamedBy(const std::string& word) {
  // A lone "-" or "/" is too short to name an option. "/N" is looked up as "n" and matches, while
  // "/tmp/x" is looked up as "tmp/x", which gives null and lets the parser treat the word as a
  // path.
  if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return nullptr;
  return FindOption(AsciiLower(std::string_view(word).substr(1)));
}

// The whole text must be the number: "2048x" stops at the x, so ptr differs from end and the
// result is nullopt. A leading space or '+' is refused by from_chars, and a number too big for
// long long comes back as an error code. Both min and max are allowed values.
std::optional<long long> ParseInteger(const std::string& text, long long min, long long max) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    return std::nullopt;
  return value;
}

// Two overloads let one caller fill plain and optional fields; the second is the more specialised,
// so it wins for an optional. Neither checks the range, so the value must already fit T.
template <typename T>
void Assign(T& target, long long value) { target = static_cast<T>(value); }
template <typename T>
void Assign(std::optional<T>& target, long long value) { target = static_cast<T>(value); }

// Empty parts are kept, not dropped: "a,,b" gives three parts and "" gives one empty part. The
// -eku check can therefore report a stray comma. Spaces and tabs around a part are trimmed.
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

std::time_t TimeOf(int year, int month, int day, std::time_t secondsIntoDay) {
  using namespace std::chrono;
  // A day past its month's end counts on into the next months, as timegm counts.
  const sys_days date = year_month_day(std::chrono::year(year), std::chrono::month(1), std::chrono::day(1)) +
                        months(month - 1);
  // Months are added to January 1st, so the date is a first of the month, which exists in each
  // month; the days then follow as plain seconds. TimeOf(2023, 14, 30) goes to 1 February 2024 and
  // 29 days on, which is 1 March 2024.
  return static_cast<std::time_t>(date.time_since_epoch().count()) * 86400 +
         static_cast<std::time_t>(day - 1) * 86400 + secondsIntoDay;
}

CivilTime CivilTimeOf(std::time_t t) {
  using namespace std::chrono;
  // Division truncates toward zero, so times before 1970 are shifted to round down. For t = -1
  // this gives day -1, 31 December 1969, with 86399 seconds into it; plain division would give day
  // 0 and a negative second.
  const auto days = static_cast<long long>(t >= 0 ? t / 86400 : (t - 86399) / 86400);
  const year_month_day date{sys_days{std::chrono::days{days}}};
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())), t - static_cast<std::time_t>(days) * 86400};
}

std::optional<std::time_t> ParseDate(const std::string& text) {
  // Exactly mm/dd/yyyy, with one or two digits for month and day.
  int parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t digits = pos - start;
    // The digit count is checked before the digits are added up, so a long run of digits cannot
    // overflow the int.
    if (digits == 0 || (i < 2 && digits > 2) || (i == 2 && digits != 4)) return std::nullopt;
    for (std::size_t k = start; k < pos; ++k) parts[i] = parts[i] * 10 + (text[k] - '0');
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '/') return std::nullopt;
      ++pos;
    }
  }
  if (pos != text.size()) return std::nullopt;
  const int month = parts[0], day = parts[1], year = parts[2];
  // The month has to be in range before it indexes kDays below.
  if (year < 1950 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // TimeOf would quietly roll 02/30 over into March, so the day is checked first. 2000 is a leap
  // year by the 400 rule, but 2100 is not, and 02/29/2100 is refused.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  return TimeOf(year, month, day);
}

// Splits at the dots into views of `text`, keeping empty arcs so that "1..2" or a trailing dot is
// caught by the digit check.
bool IsDottedOid(std::string_view text) {
  std::vector<std::string_view> arcs;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    arcs.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (arcs.size() < 2) return false;
  for (const std::string_view arc : arcs)
    if (arc.empty() || arc.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (arcs[0].size() != 1 || arcs[0][0] > '2') return false;
  // Two strings of two digits compare as text in the same order as their numbers, so "1.39" passes
  // and "1.40" fails. Longer second arcs are refused under 0 and 1, but allowed under 2. The
  // checks above guarantee that both arcs exist and are not empty.
  if (arcs[0][0] < '2' && (arcs[1].size() > 2 || (arcs[1].size() == 2 && arcs[1] >= "40"))) return false;
  return true;
}

// The comparison is exact, so callers lower the name first. The result points into the static
// table.
const SignatureHash* SignatureHashNamed(std::string_view lowerName) {
  for (const auto& d : kDigests)
    if (d.name == lowerName) return &d;
  return nullptr;
}

// `day` must be a midnight, as ParseDate returns it; any other time would land in the next day.
std::time_t EndOfDay(std::time_t day) { return day + 24 * 60 * 60 - 1; }

// The result is dereferenced unchecked, so kDefaultEndDate must stay a date that ParseDate
// accepts.
std::time_t DefaultNotAfter() { return EndOfDay(*ParseDate(kDefaultEndDate)); }

std::vector<OptionWord> OptionWords() {
  std::vector<OptionWord> words;
  for (const auto& spec : kOptions) {
    // One dash is put before the table name, which turns "-json" into "--json" and "n" into "-n".
    OptionWord word{"-" + std::string(spec.name), std::string(spec.valueName), {}};
    switch (spec.opt) {
      case Opt::Algorithm:
        for (const auto& d : kDigests) word.choices.emplace_back(d.name);
        break;
      // The parser also takes the numbers 2 and 1 here; only the words are offered. Choices for
      // this and the cases below must match what ParseCommandLine accepts after lowering.
      case Opt::KeyType: word.choices = {"signature", "exchange"}; break;
      case Opt::Location: word.choices = {"CurrentUser", "LocalMachine"}; break;
      case Opt::CertificateType: word.choices = {"end", "authority"}; break;
      default: break;
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> UsageLines() {
  std::vector<std::string> lines = {
      "Usage: pellivor-makecert [options] [--] [outputCertificateFile]",
      "Makes an X.509 certificate, writes it to the file as DER and/or installs it in a store.",
      "Options (case-insensitive, with - or /), and what a run takes without them:",
  };
  for (const auto& spec : kOptions) {
    std::string line = " -" + std::string(spec.name);
    if (spec.takesValue()) line += " <" + std::string(spec.valueName) + ">";
    // Help starts in column 24: " -sk <keyName>" has 14 characters and gets ten spaces. A head of
    // 24 characters or more gets a single space, so it never runs into the help.
    if (line.size() < 24) line.resize(24, ' ');
    else line += ' ';
    line += spec.help;
    if (spec.opt == Opt::Algorithm) line += ": " + DigestChoices();
    // An empty default, as for --version, leaves the parentheses out.
    if (const std::string byDefault = DefaultOf(spec.opt); !byDefault.empty()) line += " (default: " + byDefault + ")";
    lines.push_back(line);
  }
  lines.push_back("A self-signed certificate needs -r; an issued one needs -iv and -ic.");
  lines.push_back("Prints \"Succeeded\" on success; otherwise lines beginning \"Error: \", then \"Failed\".");
  lines.push_back("\"--\" ends the options: the word after it is the output file, even if it begins with -.");
  lines.push_back("Exit status: 0 on success, 1 when the run fails, 2 on wrong usage (told on standard error).");
  return lines;
}

// Walks the words once, sorting them into flags, options with a value, and positional words that
// are judged after the loop. Only single options are checked; how different options fit together
// is not looked at here.
ParsedCommandLine ParseCommandLine(std::span<const std::string> args) {
  ParsedCommandLine result;
  Options& o = result.options;
  auto error = [&](std::string text) { result.errors.push_back("Error: " + std::move(text)); };
  std::vector<Opt> seen;  // options with values given so far, to refuse repeats
  std::vector<std::string> positional;

  bool onlyWords = false;  // after "--"
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Only the first "--" is swallowed; a later one is an ordinary positional word.
    if (!onlyWords && word == "--") {
      onlyWords = true;
      continue;
    }
    const OptionSpec* spec = onlyWords ? nullptr : OptionNamedBy(word);
    if (!spec) {
      // An unknown word with a dash is an error, while one with a slash may be a path and becomes
      // positional. So do a lone "-" and an empty word.
      if (!onlyWords && word.size() >= 2 && word[0] == '-') {
        error("Unknown option " + Quoted(word) + "; -? lists the options");
        continue;
      }
      positional.push_back(word);
      continue;
    }
    // Messages use the table's spelling, so "/SV" is reported as "-sv".
    const std::string shown = "-" + std::string(spec->name);
    if (!spec->takesValue()) {
      switch (spec->opt) {
        case Opt::SelfSigned: o.selfSigned = true; break;
        case Opt::Exportable: o.exportable = true; break;
        case Opt::Json: o.json = true; break;
        case Opt::Version: o.version = true; break;
        default: o.usage = true; break;
      }
      continue;
    }
    // A value is the next word, unless that word is missing or is another option.
    if (i + 1 >= args.size() || (args[i + 1].size() >= 2 && args[i + 1][0] == '-' && OptionNamedBy(args[i + 1]))) {
      // The index is not advanced, so the next word is still handled as an option: "-sv -r"
      // reports -sv and turns on -r. A word with a slash, or with a dash but no known name, is
      // taken as the value, which lets "-sv /n" name a file.
      error("Option " + shown + " needs a value (" + std::string(spec->valueName) + ")");
      continue;
    }
    // The value is consumed before any check, so a repeated option or a bad value does not leave
    // its word behind to be read as the output file.
    const std::string& value = args[++i];
    if (!spec->repeatable) {
      if (std::find(seen.begin(), seen.end(), spec->opt) != seen.end()) {
        error("Option " + shown + " is given more than once");
        continue;
      }
      // Recorded before the value is checked, so a second use is refused even if the first value
      // was bad.
      seen.push_back(spec->opt);
    }
    // A checked number from `min` to `max` into `target`, or the error `words` says.
    auto number = [&](auto& target, long long min, long long max, const std::string& words) {
      // The target's type picks the Assign overload. On a bad number the target keeps what it had,
      // such as the default key length.
      if (auto n = ParseInteger(value, min, max))
        Assign(target, *n);
      else
        error(words);
    };
    switch (spec->opt) {
      case Opt::Name:
        // Only a blank name is caught here; the X.500 syntax is not examined.
        if (value.find_first_not_of(" \t") == std::string::npos) error("The subject name (-n) is empty");
        o.subjectName = value;
        break;
      case Opt::Algorithm:
        // Stored in lower case because SignatureHashNamed matches exactly.
        if (SignatureHashNamed(AsciiLower(value)))
          o.algorithm = AsciiLower(value);
        else
          error("Unknown signature algorithm " + Quoted(value) + " for -a; use " + DigestChoices());
        break;
      case Opt::Eku:
        // Each part is judged alone: "1.2,x,1.3" keeps two OIDs and reports x. Further -eku
        // options append to the same list.
        for (const auto& oid : SplitCommas(value)) {
          if (!IsDottedOid(oid)) {
            error("Bad enhanced key usage " + Quoted(oid) + " for -eku; give dotted OIDs such as 1.3.6.1.5.5.7.3.3");
            continue;
          }
          o.ekus.push_back(oid);
        }
        break;
      case Opt::SubjectPvk:
        if (value.empty()) error("The subject's key file (-sv) is empty");
        o.subjectPvk = value;
        break;
      case Opt::SubjectContainer:
        if (value.empty() || !IsValidUtf8(value))
          error("Bad key container name " + Quoted(value) + " for -sk: it must be non-empty UTF-8 text");
        o.subjectContainer = value;
        break;
      case Opt::KeyType: {
        const std::string v = AsciiLower(value);
        // The digits are the numeric values of KeySpec, so 2 is signature and 1 is exchange.
        if (v == "signature" || v == "2") o.keySpec = KeySpec::Signature;
        else if (v == "exchange" || v == "1") o.keySpec = KeySpec::Exchange;
        else error("Unknown key type " + Quoted(value) + " for -sky; use signature or exchange");
        break;
      }
      case Opt::Store:
        if (!IsValidUtf8(value)) error("Bad store name " + Quoted(value) + " for -ss: it is no UTF-8 text");
        o.storeName = value;
        break;
      case Opt::Location: {
        const std::string v = AsciiLower(value);
        if (v == "currentuser") o.location = Location::CurrentUser;
        else if (v == "localmachine") o.location = Location::LocalMachine;
        else error("Unknown store location " + Quoted(value) + " for -sr; use CurrentUser or LocalMachine");
        break;
      }
      case Opt::Length:
        number(o.keyBits, kMinKeyBits, kMaxKeyBits,
               "Bad key length " + Quoted(value) + " for -len; give a number of bits from 512 to 16384");
        break;
      case Opt::IssuerPvk:
        if (value.empty()) error("The issuer's key file (-iv) is empty");
        o.issuerPvk = value;
        break;
      case Opt::IssuerCert:
        if (value.empty()) error("The issuer's certificate file (-ic) is empty");
        o.issuerCert = value;
        break;
      case Opt::Begin:
      case Opt::End:
        // ParseDate gives midnight, and the end is moved to the day's last second, so the same
        // date for -b and -e spans 86399 seconds, not zero.
        if (auto date = ParseDate(value)) {
          if (spec->opt == Opt::Begin) o.notBefore = *date;
          else o.notAfter = EndOfDay(*date);
        } else {
          error("Bad date " + Quoted(value) + " for " + shown + "; give a date as mm/dd/yyyy, from 1950 on");
        }
        break;
      case Opt::Months:
        number(o.months, 1, 12000, "Bad number of months " + Quoted(value) + " for -m; give a number from 1 to 12000");
        break;
      case Opt::CertificateType: {
        const std::string v = AsciiLower(value);
        if (v == "end") o.certType = CertType::End;
        else if (v == "authority") o.certType = CertType::Authority;
        else error("Unknown certificate type " + Quoted(value) + " for -cy; use end or authority");
        break;
      }
      case Opt::Height:
        // Zero is a real limit, different from leaving -h out, which is why the field is optional.
        number(o.pathLength, 0, 2147483647, "Bad tree height " + Quoted(value) + " for -h; give a number from 0");
        break;
      case Opt::Serial:
        number(o.serial, 1, 2147483647,
               "Bad serial number " + Quoted(value) + " for -#; give a number from 1 to 2147483647");
        break;
      // These never get here, since flags continue earlier; naming them lets the switch do without
      // a default label.
      case Opt::SelfSigned:
      case Opt::Exportable:
      case Opt::Json:
      case Opt::Usage:
      case Opt::Version:
        break;  // flags, handled above
    }
  }

  if (positional.size() == 1) {
    if (positional[0].empty()) error("The output certificate file name is empty");
    o.outputFile = positional[0];
  } else if (positional.size() > 1) {
    // An unquoted store name shows up here: "-ss My Store out.cer" takes "My" as the store and
    // leaves "Store" and "out.cer" as two positional words. The output file then stays unset.
    std::string names;
    for (const auto& p : positional) names += (names.empty() ? "" : ", ") + Quoted(p);
    error("More than one output certificate file given (" + names +
          "); give only one, and note that a store name of two words stands as two words");
  }
  return result;
}

}  // namespace makecert
