// Where the stores and key containers live, who "the current user" is, and how names of any
// text become one safe folder name.
#include <locale.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/posix/smallfile.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace fs = std::filesystem;

namespace detail {

namespace {

// An unknown uid gives an empty path, which UserDataFolder turns into an error.
fs::path HomeOf(uid_t uid) {
  const std::optional<UserIdentity> entry = PasswordEntry(uid);
  return entry ? entry->home : fs::path();
}

// The stores and keys are made inside the user's home, never the home itself: a home that is
// missing (a service account's "/nonexistent") or belongs to someone else is no place for them.
void CheckHome(const UserIdentity& user) {
  const std::string who = "user " + std::to_string(user.uid);
  struct stat st {};
  if (::stat(user.home.c_str(), &st) != 0) {
    // Saved at once, because building the message may change errno.
    const int e = errno;
    throw Error(kernel::WinErrorFromErrno(e),
                "Cannot keep the certificate stores and keys of " + who + " in their home folder " +
                    user.home.string() + ": " + std::error_code(e, std::generic_category()).message() +
                    ". A missing home folder is not created; give the user a home folder, or set "
                    "XDG_DATA_HOME.");
  }
  if (!S_ISDIR(st.st_mode))
    throw Error(kernel::ERROR_PATH_NOT_FOUND, "Cannot keep the certificate stores and keys of " + who +
                                                  " in their home folder " + user.home.string() +
                                                  ": it is not a folder.");
  if (st.st_uid != user.uid)
    throw Error(kernel::ERROR_ACCESS_DENIED,
                "Cannot keep the certificate stores and keys of " + who + " in the home folder " +
                    user.home.string() + ": it belongs to user " + std::to_string(st.st_uid) +
                    ", not to them.");
}

// An absolute XDG_DATA_HOME wins and is used without a look at the home folder; a relative one is
// ignored. Otherwise the home must pass CheckHome, so this throws when it is unknown, missing, no
// folder or owned by someone else.
fs::path UserDataFolder(const UserIdentity& user) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg);
  if (user.home.empty())
    throw Error(kernel::ERROR_PATH_NOT_FOUND,
                "Cannot find the home folder of user " + std::to_string(user.uid) +
                    ", where the certificate stores and keys are kept. Set HOME or XDG_DATA_HOME.");
  CheckHome(user);
  return user.home / ".local" / "share";
}

// Made on the first call and kept for the life of the process. If newlocale fails the result stays
// null, and FoldCodePoint then changes ASCII letters only.
locale_t FoldLocale() {
  // C.UTF-8 is built into the C library, so the folding does not depend on the user's locale.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Maps one code point to one code point: 'A' (0x41) plus 32 is 'a' (0x61), and the rest goes
// through towlower_l. EncodeName builds folder names on this, so a change here gives existing
// names different folders.
char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;  // a lone surrogate stays as it is
  locale_t locale = FoldLocale();
  if (!locale) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

// Both lengths count bytes of the encoded name. A shortened name has at most 150 + 1 + 64 = 215
// bytes, below the 255 that Linux file systems commonly allow.
constexpr std::size_t kMaxPlainName = 200;
constexpr std::size_t kKeptPrefix = 150;
// Cannot meet an encoded name, since EncodeName follows each % with two upper-case hex digits.
constexpr const char* kEmptyName = "%empty";

}  // namespace

fs::path StoreRootOverride() {
  const char* root = std::getenv("PELLIVOR_STORE_ROOT");
  // A variable set to nothing counts as unset; callers take the empty path to mean no override.
  if (!root || !*root) return {};
  return fs::path(root);
}

std::optional<UserIdentity> PasswordEntry(uid_t uid) {
  // getpwuid_r keeps us clear of the static buffer that other code may be using.
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when there is no such user, so both have to be
  // checked. The strings found point into buffer and are copied before it goes.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  UserIdentity user;
  user.uid = uid;
  user.gid = found->pw_gid;
  user.name = found->pw_name ? found->pw_name : "";
  user.home = found->pw_dir ? found->pw_dir : "";
  return user;
}

// Goes by the effective ids, so the files belong to whom the process acts as. HOME counts only
// when absolute; otherwise the password entry decides, and the home may end up empty. The name is
// not filled in.
UserIdentity CurrentUser() {
  UserIdentity user;
  user.uid = geteuid();
  user.gid = getegid();
  const char* home = std::getenv("HOME");
  user.home = (home && home[0] == '/') ? fs::path(home) : HomeOf(user.uid);
  return user;
}

std::u16string FoldCase(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  // NextCodePoint moves i on by one or two units, so the loop has no step of its own.
  for (std::size_t i = 0; i < name.size();) kernel::AppendUtf16(FoldCodePoint(kernel::NextCodePoint(name, i)), out);
  return out;
}

// Folds the case, then keeps a-z, 0-9, _ and - and writes each other byte as % and two hex digits:
// "My Store" becomes "my%20store". Dots and slashes are escaped as well, so the result is a single
// path component and is never hidden or "..".
std::string EncodeName(std::u16string_view name) {
  if (name.empty()) return kEmptyName;
  // Lone surrogates keep their own bytes, never valid UTF-8, so they cannot meet another name's.
  const std::string bytes = kernel::ToUtf8KeepingSurrogates(FoldCase(name));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '-') {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  if (out.size() <= kMaxPlainName) return out;
  // Too long for one folder name: keep a readable start and make the rest a digest of the whole.
  std::size_t cut = kKeptPrefix;
  // Keeps the cut from splitting an escape. With % at index 149 the start is cut to 149 bytes,
  // with % at index 148 to 148.
  if (out[cut - 1] == '%') cut -= 1;
  else if (out[cut - 2] == '%') cut -= 2;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The digest covers the whole encoded name, so long names that share their first 150 bytes still
  // get different folders.
  SHA256(reinterpret_cast<const unsigned char*>(out.data()), out.size(), digest);
  std::string hex = HexUpper(digest, sizeof digest);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out.substr(0, cut) + "~" + hex;
}

// Prefers the name kept in the folder's own file, which is the only source of the original case.
// Without it the folder name is decoded, which gives the folded name: "my%20store" becomes "my
// store".
std::u16string ReadOriginalName(const fs::path& directory) {
  if (auto kept = kernel::ReadSmallFile(directory / kNameFile, 1 << 16).bytes) return kernel::FromUtf8(*kept);
  std::string folder = directory.filename().string();
  if (folder == kEmptyName) return {};
  // EncodeName escapes a ~ in a name as %7E, so a bare one marks a shortened name. Its digest
  // cannot be turned back, and the folder name itself is returned.
  if (folder.find('~') != std::string::npos) return kernel::FromUtf8(folder);
  std::string bytes;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    unsigned v = 0;
    // Both digits must be there and be hex; otherwise the % is kept as an ordinary character.
    if (folder[i] == '%' && i + 2 < folder.size() &&
        std::from_chars(folder.data() + i + 1, folder.data() + i + 3, v, 16).ptr ==
            folder.data() + i + 3) {
      bytes.push_back(static_cast<char>(v));
      i += 2;
    } else {
      bytes.push_back(folder[i]);
    }
  }
  return kernel::FromUtf8(bytes);
}

// Lists the folders in the order readdir gives them, which is not sorted.
std::vector<NamedFolder> ListNamedFolderPaths(const fs::path& root, const std::string& what,
                                              Location location) {
  DirPtr dir(::opendir(root.c_str()));
  if (!dir) {
    // A root that was not made yet simply holds no folders; other failures are raised.
    if (errno == ENOENT) return {};
    ThrowErrno(errno, what, root, location);
  }
  std::vector<NamedFolder> folders;
  while (dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;  // ".", "..", and folders still being made
    struct stat st {};
    fs::path path = root / entry->d_name;
    // lstat does not follow links, so a link to a folder is skipped, as is an entry that vanished
    // since readdir.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Braced initializers run from left to right, so the name is read before path is moved away.
    folders.push_back({ReadOriginalName(path), std::move(path)});
  }
  return folders;
}

std::vector<std::u16string> ListNamedFolders(const fs::path& root, const std::string& what,
                                             Location location) {
  std::vector<std::u16string> names;
  for (auto& folder : ListNamedFolderPaths(root, what, location)) names.push_back(std::move(folder.name));
  return names;
}

std::string HexUpper(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

// Puts a value on one line without control characters; UnescapeValue reverses it. Byte 0x01
// becomes \x01, and bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
std::string EscapeValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

// Gives nullopt for a lone backslash at the end, an unknown escape or an incomplete \x, rather
// than a guess at the value.
std::optional<std::string> UnescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out.push_back(value[i]);
      continue;
    }
    if (++i >= value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'x': {
        // Here i is at the x. In "\x0A" it is 1, and 1 + 2 is still below the size of 4, so both
        // digits are there.
        if (i + 2 >= value.size()) return std::nullopt;
        unsigned v = 0;
        auto [ptr, ec] = std::from_chars(value.data() + i + 1, value.data() + i + 3, v, 16);
        if (ec != std::errc() || ptr != value.data() + i + 3) return std::nullopt;
        out.push_back(static_cast<char>(v));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace detail

// The override comes first for both locations. The machine's path is fixed and needs no home
// folder, so only the user's branch can fail over one.
fs::path StoreLocationRoot(Location location) {
  fs::path root = detail::StoreRootOverride();
  if (!root.empty()) return root / (location == Location::LocalMachine ? "machine" : "user");
  if (location == Location::LocalMachine) return "/var/lib/pellivor/stores/machine";
  return detail::UserDataFolder(detail::CurrentUser()) / "pellivor" / "stores" / "user";
}

// Key containers have no machine branch: without the override they are kept in the current user's
// data folder.
fs::path KeyContainerRoot() {
  fs::path root = detail::StoreRootOverride();
  if (!root.empty()) return root / "keys";
  return detail::UserDataFolder(detail::CurrentUser()) / "pellivor" / "keys";
}

fs::path detail::RootRecordFolder() {
  fs::path root = detail::StoreRootOverride();
  if (!root.empty()) return root / "roots";
  return detail::UserDataFolder(detail::CurrentUser()) / "pellivor" / "roots";
}

fs::path detail::PendingInstallFolder() {
  fs::path root = detail::StoreRootOverride();
  if (!root.empty()) return root / "pending";
  return detail::UserDataFolder(detail::CurrentUser()) / "pellivor" / "pending";
}

}  // namespace crypto
