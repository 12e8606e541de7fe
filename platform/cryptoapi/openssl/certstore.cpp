// System certificate stores: one folder for each store, one PEM file for each certificate,
// named by its SHA-1 thumbprint, its properties beside it, and the subject-hash links that make
// the folder an OpenSSL hashed directory.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/cryptoapi/openssl/internal.h"
#include "platform/cryptoapi/openssl/storefolder.h"
#include "platform/kernel/parallel.h"
#include "platform/kernel/posix/fd.h"
#include "platform/kernel/posix/smallfile.h"
#include "platform/kernel/text.h"
#include "platform/kernel/winerror.h"

namespace crypto {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Files over 1 MiB (1,048,576 bytes) are refused unparsed. The limit also keeps the size within
// the int that BIO_new_mem_buf takes in ReadDer.
constexpr std::size_t kMaxCertificateFile = 1 << 20;
constexpr std::size_t kMaxPropertiesFile = 1 << 16;
// Begins with '#', so ParseProperties passes over it like any other line of that kind.
constexpr const char* kPropsHeader = "# PELLIVOR certificate properties\n";


// Upper case only, because HexUpper writes the thumbprints that name the files. Text from a caller
// goes through NormaliseThumbprint first.
bool IsHexUpper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A SHA-1 digest is 20 bytes, so its name is exactly 40 hex digits.
bool IsThumbprint(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), IsHexUpper);
}

// Writes one key=value line for each property that is set. Text values go through EscapeValue,
// which ParseProperties undoes with UnescapeValue, so the two functions must change together.
std::string SerialiseProperties(const CertProperties& properties) {
  std::string out = kPropsHeader;
  if (!properties.friendlyName.empty())
    out += "friendly_name=" + EscapeValue(kernel::ToUtf8(properties.friendlyName)) + "\n";
  if (const auto& info = properties.keyProvInfo) {
    out += "key_container=" + EscapeValue(kernel::ToUtf8(info->containerName)) + "\n";
    out += "key_provider_type=" + std::to_string(info->provType) + "\n";
    out += "key_spec=" + std::to_string(static_cast<std::uint32_t>(info->keySpec)) + "\n";
  }
  return out;
}

// The whole text must be one number that fits 32 bits: "24" gives 24, while "", "24x", "-1" and
// "4294967296" give nullopt.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lines that cannot be read are passed over: a damaged file costs a property, never the store.
CertProperties ParseProperties(std::string_view text) {
  CertProperties properties;
  std::optional<std::u16string> container;
  // These defaults stand when a container is named but its type or key spec line is absent or
  // unreadable.
  std::uint32_t provType = PROV_RSA_FULL;
  KeySpec spec = KeySpec::Signature;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // Without a final newline `end` is npos, and substr then takes the rest of the text, so an
    // unterminated last line is still read.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    auto value = UnescapeValue(line.substr(eq + 1));
    if (!value) continue;
    if (key == "friendly_name") {
      properties.friendlyName = kernel::FromUtf8(*value);
    } else if (key == "key_container") {
      container = kernel::FromUtf8(*value);
    } else if (key == "key_provider_type") {
      if (auto n = ParseNumber(*value)) provType = *n;
    } else if (key == "key_spec") {
      auto n = ParseNumber(*value);
      // Only 1 and 2 are cast to KeySpec; any other number leaves the value held so far.
      if (n && (*n == 1 || *n == 2)) spec = static_cast<KeySpec>(*n);
    }
  }
  // The container decides whether there is a key link at all: a provider type or key spec without
  // it is dropped. When a key occurs twice, the last readable line wins.
  if (container) properties.keyProvInfo = KeyProvInfo{*container, provType, spec};
  return properties;
}

bool IsEmpty(const CertProperties& properties) {
  return properties.friendlyName.empty() && !properties.keyProvInfo;
}

// Called after a read has failed, to put the reason in words. It looks at the file afresh, so the
// file may have changed since; when nothing is found wrong now, the general answer at the end is
// given.
std::string WhyUnreadable(const fs::path& file) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is reported as no regular file, whatever it
  // points to.
  if (::lstat(file.c_str(), &st) != 0) return "cannot be read: " + kernel::ErrnoText(errno);
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxCertificateFile) return "is too large to be a certificate";
  // Opened only to learn the errno. O_NONBLOCK keeps the open from waiting should the name have
  // become a FIFO since the lstat.
  kernel::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return "cannot be read: " + kernel::ErrnoText(errno);
  return "cannot be read";
}

// A file of the store: by its name in the open folder, else by its path.
std::optional<std::string> ReadStoreFile(const OpenFolder* folder, const fs::path& directory,
                                         const std::string& name, std::size_t limit) {
  if (folder) return kernel::ReadSmallFileAt(folder->fd.get(), name.c_str(), limit).bytes;
  return kernel::ReadSmallFile(directory / name, limit).bytes;
}

// The DER bytes of a certificate file, or why it has none. The PEM armour is taken off here
// and the thumbprint checked on the bytes themselves: a file whose contents do not match its
// name is not one of ours.
using DerBytes = std::string;
// Either `der` is set and `problem` is empty, or `der` is empty and `problem` completes a sentence
// that starts with the file's name.
struct DerRead {
  std::optional<DerBytes> der;
  std::string problem;
};

// Reads the file, takes off the PEM armour by the quick decoder or else by OpenSSL, then compares
// the SHA-1 of the bytes with the name. Nothing here parses the certificate: matching bytes may
// still be no valid X.509, which the callers find out.
DerRead ReadDer(const OpenFolder* folder, const fs::path& directory, const std::string& thumbprint) {
  const std::string name = thumbprint + kPemSuffix;
  auto text = ReadStoreFile(folder, directory, name, kMaxCertificateFile);
  if (!text) return {std::nullopt, WhyUnreadable(directory / name)};
  std::optional<DerBytes> der = DecodePlainPem(*text, "CERTIFICATE");
  if (!der) {
    // Anything but the plain form is read as OpenSSL reads PEM, first block only.
    BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    if (!bio) return {std::nullopt, "cannot be read: out of memory"};
    // Null from the start, so the owners below free nothing when PEM_read_bio fails without
    // setting them.
    char* pemName = nullptr;
    char* pemHeader = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    const int read = PEM_read_bio(bio.get(), &pemName, &pemHeader, &data, &size);
    // A file without PEM is an ordinary outcome here; its error must not stay queued and be taken
    // for the cause of a later failure.
    ERR_clear_error();
    const OpenSslMemory<unsigned char> dataOwner(data);
    const OpenSslMemory<char> nameOwner(pemName), headerOwner(pemHeader);
    // Only the first block counts, and only under this label: a file that starts with a private
    // key is refused even if a certificate follows.
    if (read == 1 && pemName && std::string_view(pemName) == "CERTIFICATE" && size > 0)
      der.emplace(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  }
  if (!der || der->empty()) return {std::nullopt, "holds no PEM certificate"};
  // Fetched once: a fetch for every file would take the provider store's lock each time.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest is fetched once for the process, so a null from that one fetch stays and has to be
  // checked on every call.
  if (!sha1 || EVP_Digest(der->data(), der->size(), digest, &size, sha1, nullptr) != 1) {
    ERR_clear_error();
    return {std::nullopt, "cannot be read: " + OpenSslErrorText()};
  }
  if (HexUpper(digest, size) != thumbprint)
    return {std::nullopt, "is damaged: its contents do not match the thumbprint in its name"};
  return {std::move(der), {}};
}

// A view into `der`, valid only while that string lives and is unchanged.
std::span<const std::uint8_t> Bytes(const DerBytes& der) {
  return {reinterpret_cast<const std::uint8_t*>(der.data()), der.size()};
}

std::optional<Certificate> ParseCertificate(const DerBytes& der, CertProperties properties) {
  X509Ptr x509 = X509FromDer(Bytes(der));
  if (!x509) return std::nullopt;
  return CertificateFromX509(std::move(x509), std::move(properties));
}

// A properties file that is absent, too large or unreadable gives empty properties, so the
// certificate itself still loads.
CertProperties ReadProperties(const OpenFolder* folder, const fs::path& directory,
                              const std::string& thumbprint) {
  if (auto props = ReadStoreFile(folder, directory, thumbprint + kPropsSuffix, kMaxPropertiesFile))
    return ParseProperties(*props);
  return {};
}

std::optional<Certificate> Load(const fs::path& directory, const std::string& thumbprint) {
  return LoadEntry(directory, thumbprint).certificate;
}

// Rewrites the links <hash>.0, <hash>.1, ... so that they name, without gaps (OpenSSL stops
// looking at the first missing number), every certificate of that subject hash that is still
// there, with `add` among them and `remove` not. Called with the store's lock held.
void UpdateHashLinks(const fs::path& directory, const std::string& hash,
                     const std::optional<std::string>& add, const std::optional<std::string>& remove,
                     Location location) {
  // `current` holds what each number points to now, indexed by number; `targets` holds what should
  // remain, in order. With .0 to A, .1 to B, .2 to C and B removed, `targets` is {A, C}: .0 stays,
  // .1 is remade to point to C, and .2 is unlinked.
  std::vector<std::string> targets;
  std::vector<std::optional<std::string>> current;
  int misses = 0;
  // Goes on until eight numbers in a row are missing, so that gaps of up to seven are bridged and
  // closed. The empty slots are recorded too, to keep index and number equal.
  for (int n = 0; misses < 8; ++n) {
    const fs::path link = directory / (hash + "." + std::to_string(n));
    if (!Exists(link)) {
      ++misses;
      current.emplace_back();
      continue;
    }
    misses = 0;
    auto target = LinkTarget(link);
    // Recorded before the checks below, so that a link which is not kept is still known and gets
    // overwritten or unlinked at the end.
    current.push_back(target);
    // A link to anything but a thumbprint-named certificate file is not kept in the bucket.
    if (!target || ThumbprintOfFile(*target, kPemSuffix).empty()) continue;
    if (remove && *target == *remove + kPemSuffix) continue;
    // Drops links to nothing, such as an interrupted AddEntry leaves behind.
    if (!Exists(directory / *target)) continue;
    if (std::find(targets.begin(), targets.end(), *target) == targets.end())
      targets.push_back(*target);
  }
  // `add` is not tested for existence, because AddEntry makes the link before it writes the
  // certificate. A certificate that already has a link keeps its number.
  if (add && std::find(targets.begin(), targets.end(), *add + kPemSuffix) == targets.end())
    targets.push_back(*add + kPemSuffix);
  // Lower numbers are written first and surplus ones unlinked last. A kept target only ever moves
  // to a lower number, so it has its new link before its old one is overwritten or removed, and
  // OpenSSL can find it throughout.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i < current.size() && current[i] == targets[i]) continue;
    MakeLink(directory, hash + "." + std::to_string(i), targets[i], location);
  }
  // Slots without a recorded target, whether missing or not readable as a link, are left alone.
  for (std::size_t i = targets.size(); i < current.size(); ++i)
    if (current[i]) ::unlink((directory / (hash + "." + std::to_string(i))).c_str());
}

// For a certificate file that can no longer be read: drop every link that names it.
void RemoveLinksTo(const fs::path& directory, const std::string& thumbprint, Location location) {
  // The hashes are gathered before any link changes, since altering a directory during readdir
  // makes it unspecified what is listed. The set also means each bucket is rewritten once, however
  // many of its links name the file.
  std::set<std::string> hashes;
  DirPtr dir(::opendir(directory.c_str()));
  if (!dir) return;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    // Eight hash digits, a dot and at least one more character make ten. This is a cheap filter
    // only; the link's target decides.
    if (name.size() < 10 || name[8] != '.') continue;
    auto target = LinkTarget(directory / name);
    if (target && *target == thumbprint + kPemSuffix) hashes.insert(name.substr(0, 8));
  }
  for (const auto& hash : hashes) UpdateHashLinks(directory, hash, std::nullopt, thumbprint, location);
}

// Empty properties are stored as no file at all, so setting them removes an earlier one, and a
// file already absent is no error. With `Later` the caller must call SyncDirectory itself once its
// changes are made.
void WriteProperties(const fs::path& directory, const std::string& thumbprint,
                     const CertProperties& properties, Location location,
                     kernel::StagedFile::FolderSync sync = kernel::StagedFile::FolderSync::Now) {
  const std::string name = thumbprint + kPropsSuffix;
  if (IsEmpty(properties)) {
    if (::unlink((directory / name).c_str()) != 0 && errno != ENOENT)
      ThrowErrno(errno, "Cannot remove", directory / name, location);
    return;
  }
  WriteFileAtomic(directory, name, SerialiseProperties(properties), 0644, location, sync);
}

// Everyone may list the machine's stores, while a user's own are open to that user alone.
mode_t FolderMode(Location location) { return location == Location::LocalMachine ? 0755 : 0700; }

}  // namespace

// Returns the thumbprint, or an empty string for any other name. The length is checked first, so
// substr(40) cannot be out of range; lower-case hex is refused.
std::string detail::ThumbprintOfFile(std::string_view file, std::string_view suffix) {
  if (file.size() != 40 + suffix.size() || file.substr(40) != suffix) return {};
  std::string_view thumb = file.substr(0, 40);
  return IsThumbprint(thumb) ? std::string(thumb) : std::string();
}

// Hash digits are lower case, as SubjectHash writes them: "0a1b2c3d.12" passes, "0A1B2C3D.0" does
// not, nor does "0a1b2c3d.r0", the form OpenSSL uses for revocation lists.
bool detail::IsHashLinkName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  for (std::size_t i = 9; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return name.size() <= 14;  // up to 99999 links of one subject hash
}

// The eight-digit, zero-padded, lower-case form is what OpenSSL looks for in a hashed directory,
// so it must not change. The hash has 32 bits, so the text always fits.
std::string detail::SubjectHash(const X509* x509) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", X509_subject_name_hash(ForReading(x509)));
  return text;
}

// The properties are read only once the certificate's bytes have passed ReadDer, and parsing comes
// last.
LoadedEntry detail::LoadEntry(const fs::path& directory, const std::string& thumbprint) {
  DerRead read = ReadDer(nullptr, directory, thumbprint);
  if (!read.der) return {std::nullopt, std::move(read.problem)};
  auto certificate = ParseCertificate(*read.der, ReadProperties(nullptr, directory, thumbprint));
  if (!certificate) return {std::nullopt, "holds no valid X.509 certificate"};
  return {std::move(certificate), {}};
}

// lstat looks at the name itself, so a link to a missing file exists here. UpdateHashLinks relies
// on that to see dangling links. Any failure of lstat counts as absent.
bool detail::Exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> detail::LinkTarget(const fs::path& link) {
  std::array<char, 256> buffer{};
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target short without saying so and adds no terminator. A full buffer may
  // therefore be a cut one and is refused, which makes 255 bytes the longest target; a name that
  // is no link gives nullopt too.
  if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

void detail::MakeLink(const fs::path& directory, const std::string& linkName, const std::string& target,
                      Location location) {
  // Made under a temporary name and renamed over the old link.
  const fs::path tmp = directory / (".tmp-link-" + linkName);
  ::unlink(tmp.c_str());
  // UpdateHashLinks passes a bare file name as target, so the link is relative and stays right if
  // the folder is moved.
  if (::symlink(target.c_str(), tmp.c_str()) != 0)
    ThrowErrno(errno, "Cannot link the certificate in", directory, location);
  // rename replaces the old link in one step, so its number is never missing meanwhile; OpenSSL
  // would stop its search at a missing one.
  if (::rename(tmp.c_str(), (directory / linkName).c_str()) != 0) {
    // Kept before the unlink, which may set errno itself.
    int e = errno;
    ::unlink(tmp.c_str());
    ThrowErrno(e, "Cannot link the certificate in", directory, location);
  }
}

// `complete` is only ever set to false, so the caller has to start it at true. False means that a
// key link may exist which is not in the result.
std::vector<std::pair<std::string, KeyProvInfo>> detail::KeyLinksIn(const fs::path& storeDirectory,
                                                                    bool* complete) {
  std::vector<std::pair<std::string, KeyProvInfo>> links;
  DirPtr dir(::opendir(storeDirectory.c_str()));
  if (!dir) {
    if (complete) *complete = false;
    return links;
  }
  while (dirent* entry = ::readdir(dir.get())) {
    std::string thumb = ThumbprintOfFile(entry->d_name, kPropsSuffix);
    // Properties without a certificate beside them are ignored: AddEntry writes them first and
    // RemoveEntry deletes them last, so an interruption can leave them alone.
    if (thumb.empty() || !Exists(storeDirectory / (thumb + kPemSuffix))) continue;
    auto text = kernel::ReadSmallFile(storeDirectory / entry->d_name, kMaxPropertiesFile).bytes;
    if (!text) {
      if (complete) *complete = false;
      continue;
    }
    CertProperties properties = ParseProperties(*text);
    if (properties.keyProvInfo) links.emplace_back(std::move(thumb), std::move(*properties.keyProvInfo));
  }
  // readdir has no defined order; sorting by thumbprint gives the same result for the same
  // contents.
  std::sort(links.begin(), links.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return links;
}

CertStore::CertStore(Location location, std::u16string name, fs::path directory)
    : location_(location), name_(std::move(name)), directory_(std::move(directory)) {}

// Opens the store and creates it, with its root, when it is not there. A symbolic link or anything
// else that is no directory is refused.
std::unique_ptr<CertStore> CertStore::OpenSystem(Location location, std::u16string_view name) {
  const fs::path root = StoreLocationRoot(location);
  EnsureDirectory(root, FolderMode(location), location);
  const fs::path directory = root / EncodeName(name);
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0) {
    if (errno != ENOENT) ThrowErrno(errno, "Cannot open the certificate store", directory, location);
    const std::string original = kernel::ToUtf8(name);
    // Made complete under a temporary name, so no one sees a store without its name file.
    CreateDirectoryAtomic(directory, location, [&](const fs::path& tmp) {
      // chmod gives exactly this mode, whatever the process's umask.
      if (location == Location::LocalMachine && ::chmod(tmp.c_str(), FolderMode(location)) != 0)
        ThrowErrno(errno, "Cannot create the certificate store", directory, location);
      WriteFileAtomic(tmp, kNameFile, original, 0644, location);
    });
  } else if (S_ISLNK(st.st_mode)) {
    ThrowSymlink("Cannot open the certificate store", directory);
  } else if (!S_ISDIR(st.st_mode)) {
    ThrowErrno(ENOTDIR, "Cannot open the certificate store", directory, location);
  }
  // The name comes from the folder's own name file rather than from the argument.
  CertStore store(location, ReadOriginalName(directory), directory);
  return std::make_unique<CertStore>(std::move(store));
}

std::unique_ptr<CertStore> CertStore::OpenSystemToRead(Location location, std::u16string_view name) {
  const fs::path directory = StoreLocationRoot(location) / EncodeName(name);
  struct stat st {};
  // A store that is there, or a place where none can be, is opened as ever: the latter fails
  // with its reason.
  if (::lstat(directory.c_str(), &st) == 0 || errno != ENOENT) return OpenSystem(location, name);
  // There is no folder and so no name file to read; the name is kept as the caller gave it, and
  // nothing is created on disk.
  CertStore store(location, std::u16string(name), directory);
  store.mayBeMissing_ = true;
  return std::make_unique<CertStore>(std::move(store));
}

// Asks the disk on every call, so a store created after opening is read from then on. Errors other
// than ENOENT do not count as missing, which lets the read that follows raise them.
bool CertStore::Missing() const {
  struct stat st {};
  return mayBeMissing_ && ::lstat(directory_.c_str(), &st) != 0 && errno == ENOENT;
}

// Lists the names first, then loads them in thumbprint order; a file that fails costs only its own
// entry. `skipped` is replaced, sorted by file name, but left untouched when the store is missing.
std::vector<Certificate> CertStore::Certificates(std::vector<SkippedEntry>* skipped) const {
  if (Missing()) return {};
  DirPtr dir(::opendir(directory_.c_str()));
  if (!dir) ThrowErrno(errno, "Cannot read the certificate store", directory_, location_);
  std::vector<std::string> thumbprints;
  std::vector<SkippedEntry> passedOver;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // ours, or still being written
    std::string thumb = ThumbprintOfFile(name, kPemSuffix);
    // Some file systems report no type; such a name is let through and the read decides.
    const bool file = entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN;
    if (!thumb.empty() && file) {
      thumbprints.push_back(std::move(thumb));
    } else if (skipped && name.size() > 4 && name.substr(name.size() - 4) == kPemSuffix) {
      passedOver.push_back({std::string(name), thumb.empty() ? "is not named by its SHA-1 thumbprint"
                                                             : "is not a regular file"});
    }
  }
  std::sort(thumbprints.begin(), thumbprints.end());
  std::vector<Certificate> certificates;
  certificates.reserve(thumbprints.size());
  for (const auto& thumb : thumbprints) {
    LoadedEntry loaded = LoadEntry(directory_, thumb);
    if (loaded.certificate)
      certificates.push_back(std::move(*loaded.certificate));
    else if (skipped)
      passedOver.push_back({thumb + kPemSuffix, std::move(loaded.problem)});
  }
  if (skipped) {
    std::sort(passedOver.begin(), passedOver.end(),
              [](const SkippedEntry& a, const SkippedEntry& b) { return a.file < b.file; });
    *skipped = std::move(passedOver);
  }
  return certificates;
}

// Looks only for the name: a damaged certificate file has an entry here although Find returns
// nothing for it.
bool CertStore::HasEntry(std::string_view sha1Thumbprint) const {
  auto thumb = NormaliseThumbprint(sha1Thumbprint);
  return thumb && Exists(directory_ / (*thumb + kPemSuffix));
}

CertProperties CertStore::EntryProperties(std::string_view sha1Thumbprint) const {
  auto thumb = NormaliseThumbprint(sha1Thumbprint);
  if (!thumb) return {};
  auto props = kernel::ReadSmallFile(directory_ / (*thumb + kPropsSuffix), kMaxPropertiesFile).bytes;
  return props ? ParseProperties(*props) : CertProperties{};
}

// Lists without opening any certificate; StoreEntry reads its own when asked. The entries share
// the open folder, whose descriptor lives as long as the last of them. Unlike Certificates, this
// appends to `skipped`, in directory order.
std::vector<StoreEntry> CertStore::Entries(std::vector<SkippedEntry>* skipped) const {
  if (Missing()) return {};
  auto folder = std::make_shared<OpenFolder>();
  folder->path = directory_;
  folder->fd.reset(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder->fd) ThrowErrno(errno, "Cannot read the certificate store", directory_, location_);
  // The listing reads a descriptor of its own; the folder's stays open for the entries.
  DirPtr dir(::fdopendir(::dup(folder->fd.get())));
  if (!dir) ThrowErrno(errno, "Cannot read the certificate store", directory_, location_);
  std::vector<std::string> thumbprints;
  std::set<std::string> withProperties;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // ours, or still being written
    const bool file = entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN;
    std::string thumb = ThumbprintOfFile(name, kPemSuffix);
    if (!thumb.empty() && file) {
      thumbprints.push_back(std::move(thumb));
    } else if (std::string props = ThumbprintOfFile(name, kPropsSuffix); !props.empty() && file) {
      withProperties.insert(std::move(props));
    } else if (skipped && name.size() > 4 && name.substr(name.size() - 4) == kPemSuffix) {
      skipped->push_back({std::string(name), thumb.empty() ? "is not named by its SHA-1 thumbprint"
                                                           : "is not a regular file"});
    }
  }
  std::sort(thumbprints.begin(), thumbprints.end());
  // Sized beforehand, so that each result goes to the place of its thumbprint by index.
  std::vector<StoreEntry> entries(thumbprints.size());
  // Only the certificates that the folder lists with properties have a file to read; they are
  // read on every processor.
  kernel::ProduceInOrder(
      thumbprints.size(),
      [&](std::size_t i) {
        return withProperties.count(thumbprints[i]) ? ReadProperties(folder.get(), directory_, thumbprints[i])
                                                    : CertProperties{};
      },
      [&](std::size_t i, CertProperties properties) {
        entries[i].folder_ = folder;
        entries[i].properties_ = std::move(properties);
        // Moved out only after the read for the same `i` has used it; no other index looks at this
        // string.
        entries[i].thumbprint_ = std::move(thumbprints[i]);
      });
  return entries;
}

// Reads the file at the time of the call, so an entry removed since the listing fails here.
// `problem` is written only on failure.
std::optional<ListedCertificate> StoreEntry::Read(std::string* problem) const {
  DerRead read = ReadDer(folder_.get(), folder_->path, thumbprint_);
  if (!read.der) {
    if (problem) *problem = std::move(read.problem);
    return std::nullopt;
  }
  auto listed = ListedCertificate::FromDer(Bytes(*read.der));
  if (!listed && problem) *problem = "holds no valid X.509 certificate";
  return listed;
}

// The bytes are read now, but the properties are those of the time of the listing.
std::optional<Certificate> StoreEntry::Load() const {
  const DerRead read = ReadDer(folder_.get(), folder_->path, thumbprint_);
  if (!read.der) return std::nullopt;
  return ParseCertificate(*read.der, properties_);
}

// Malformed thumbprints, absent entries and damaged ones all give nullopt; LoadEntry is the way to
// learn the reason.
std::optional<Certificate> CertStore::Find(std::string_view sha1Thumbprint) const {
  auto thumb = NormaliseThumbprint(sha1Thumbprint);
  if (!thumb) return std::nullopt;
  return Load(directory_, *thumb);
}

Certificate CertStore::AddEntry(const Certificate& parsed, const CertProperties& properties) {
  // All three are worked out before the lock is taken: a certificate that cannot be encoded raises
  // its error with the store unchanged, and the lock is held only for the writing.
  const std::string thumb = parsed.Sha1Thumbprint();
  const std::string pem = parsed.Pem();
  const std::string hash = SubjectHash(X509Of(parsed));
  DirectoryLock lock(directory_, location_);
  // Properties first: a reader that finds the certificate finds its properties with it. The
  // hash link before the certificate too: a writer killed in between leaves a link to nothing at
  // the end of its bucket, which the next change there drops, rather than a certificate that
  // OpenSSL can never find.
  // Each file is flushed before its rename, and the folder once after all of them.
  const auto later = kernel::StagedFile::FolderSync::Later;
  // Adding a certificate that is already there replaces its properties, and empty ones remove the
  // earlier file.
  WriteProperties(directory_, thumb, properties, location_, later);
  UpdateHashLinks(directory_, hash, thumb, std::nullopt, location_);
  WriteFileAtomic(directory_, thumb + kPemSuffix, pem, 0644, location_, later);
  SyncDirectory(directory_);
  return parsed.WithProperties(properties);
}

void CertStore::SetProperties(std::string_view sha1Thumbprint, const CertProperties& properties) {
  auto thumb = NormaliseThumbprint(sha1Thumbprint);
  // Taken before the check, so that no other holder of the lock can remove the certificate between
  // the check and the write.
  DirectoryLock lock(directory_, location_);
  if (!thumb || !Exists(directory_ / (*thumb + kPemSuffix)))
    throw Error(kernel::ERROR_FILE_NOT_FOUND,
                "The certificate store " + kernel::ToUtf8(name_) + " has no certificate with the thumbprint " +
                    std::string(sha1Thumbprint) + ".");
  WriteProperties(directory_, *thumb, properties, location_);
}

// Returns false for a malformed thumbprint or an absent certificate, and raises an error when a
// file that is there cannot be removed.
bool CertStore::RemoveEntry(std::string_view sha1Thumbprint) {
  auto thumb = NormaliseThumbprint(sha1Thumbprint);
  if (!thumb) return false;
  DirectoryLock lock(directory_, location_);
  const fs::path pem = directory_ / (*thumb + kPemSuffix);
  if (!Exists(pem)) return false;
  // The links go first, so that OpenSSL never meets a link to a missing file.
  // An entry that cannot be read (damaged, or holding another certificate than its name says)
  // has its links found by where they point.
  if (auto certificate = Load(directory_, *thumb))
    UpdateHashLinks(directory_, SubjectHash(X509Of(*certificate)), std::nullopt, *thumb, location_);
  else
    RemoveLinksTo(directory_, *thumb, location_);
  // The certificate goes before its properties: if the process stops between the two, only a
  // properties file remains, which the listings ignore.
  if (::unlink(pem.c_str()) != 0) ThrowErrno(errno, "Cannot remove", pem, location_);
  const fs::path props = directory_ / (*thumb + kPropsSuffix);
  if (::unlink(props.c_str()) != 0 && errno != ENOENT) ThrowErrno(errno, "Cannot remove", props, location_);
  SyncDirectory(directory_);
  return true;
}

std::vector<std::u16string> ListSystemStores(Location location) {
  std::vector<std::u16string> names = ListNamedFolders(
      StoreLocationRoot(location), "Cannot read the certificate stores in", location);
  // Compared by folded case, so names that differ only in case sort together.
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    return FoldCase(a) < FoldCase(b);
  });
  return names;
}

bool SystemStoreExists(Location location, std::u16string_view name) {
  struct stat st {};
  const fs::path directory = StoreLocationRoot(location) / EncodeName(name);
  // A symbolic link does not count as a store, in line with OpenSystem, which refuses one.
  return ::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only the case is changed. Spaces or colons between the digits are not removed, so "AB:CD:..."
// gives nullopt.
std::optional<std::string> NormaliseThumbprint(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!IsThumbprint(out)) return std::nullopt;
  return out;
}

}  // namespace crypto
