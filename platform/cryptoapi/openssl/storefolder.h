#pragma once
// A store's folder as the store lays it out, for the check that finds and mends what killed
// writers left there (features/repair): the names of its entries and hash links, an entry read
// from its files, and a hash link made as the store makes one. Whoever changes the folder with
// these holds the store's lock (DirectoryLock in internal.h).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto::detail {

// A certificate's file is "<thumbprint>.pem", its properties are "<thumbprint>.props".
inline constexpr const char* kPemSuffix = ".pem";
inline constexpr const char* kPropsSuffix = ".props";
// "<40 hex digits><suffix>" → the thumbprint, or empty.
std::string ThumbprintOfFile(std::string_view file, std::string_view suffix);
// "<8 hex digits>.<number>": a link of OpenSSL's hashed directory.
bool IsHashLinkName(std::string_view name);
// The subject hash that names a certificate's links ("%08lx").
std::string SubjectHash(const X509* x509);

// A store entry read from its files, or why it could not be ("is damaged: ...", ...).
struct LoadedEntry {
  std::optional<Certificate> certificate;
  std::string problem;
};
LoadedEntry LoadEntry(const std::filesystem::path& directory, const std::string& thumbprint);

// Whether anything, a dangling link too, is at `path`.
bool Exists(const std::filesystem::path& path);
// What a link names; nullopt when `link` is none (or names something too long to be ours).
std::optional<std::string> LinkTarget(const std::filesystem::path& link);
// Makes `directory/linkName` a link to `target`, in place of what is there in one rename, so
// that the slot is never empty. Raises Error.
void MakeLink(const std::filesystem::path& directory, const std::string& linkName, const std::string& target,
              Location location);

}  // namespace crypto::detail
