#pragma once
// What every back end of the tool checks and works out the same way before it makes anything:
// which options go together, the validity period, which files the run may write, and whether a
// key can hold the signature asked for. Each throws Failure with the words the run ends with.
#include <ctime>
#include <string>

#include "tools/makecert/options.h"

namespace makecert {

inline KeySpec SpecOf(const Options& o) { return o.keySpec.value_or(KeySpec::Signature); }
inline bool IsAuthority(const Options& o) {
  if (o.certType != CertType::Unspecified) return o.certType == CertType::Authority;
  return o.selfSigned;
}

// The options that cannot go together or are missing, and an output certificate file that is
// one of the run's other files by whatever name, link or hard link it is given.
void CheckCombination(const Options& o);

struct Validity {
  std::time_t notBefore = 0, notAfter = 0;
};
// -b, -e and -m, with `now` when -b is not given.
Validity ComputeValidity(const Options& o, std::time_t now);

// "mm/dd/yyyy hh:mm:ss GMT".
std::string ShowTime(std::time_t t);

// The last moment a certificate's validity can name: 12/31/9999 23:59:59 GMT.
inline constexpr std::time_t kLastTime = 253402300799;

// The size of an RSA key, in bytes, that a PKCS #1 v1.5 signature with this digest needs: the
// digest in its DigestInfo, and at least 11 bytes of padding.
int SignatureBytesNeeded(const std::string& digest);

// Throws unless an RSA key of `keyBytes` (`keyBits`) holds a signature with -a's digest; `whose`
// names the key in the message ("the new key (-len 512)").
void CheckKeyFitsDigest(const Options& o, int keyBytes, int keyBits, const std::string& whose);

}  // namespace makecert
