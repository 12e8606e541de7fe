/*
 * Refuses option sets that cannot work and works out the figures a run depends on, wording each
 * refusal so that it names the options to change. The functions share no state: all work from the
 * values passed in. CheckCombination has to come before ComputeValidity, which would quietly
 * prefer -m if -e were given too. The key check comes later, once the signing key and its size are
 * known.
 */
#include "tools/makecert/plan.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "tools/common/failure.h"
#include "tools/makecert/files.h"
#include "tools/makecert/text.h"

namespace makecert {
namespace {

// The output certificate file is written in place of whatever its name holds: never one of the
// run's other files.
void CheckOutputIsNoInput(const Options& o) {
  if (!o.outputFile) return;
  // Files are compared by identity, not by spelling. A file that does not exist yet is identified
  // by its folder and the name it will get, so two names still to be created can match as well.
  const auto output = IdentityOf(*o.outputFile);
  if (!output) return;  // the file cannot be written either; that failure is told when it is
  const struct {
    const std::optional<std::string>& path;
    const char* what;
  } others[] = {
      {o.subjectPvk, "the subject's key file (-sv)"},
      {o.issuerPvk, "the issuer's key file (-iv)"},
      {o.issuerCert, "the issuer's certificate file (-ic)"},
  };
  for (const auto& other : others) {
    // `output` holds a value here, so another file whose identity cannot be found compares unequal
    // and is passed over.
    if (!other.path || IdentityOf(*other.path) != output) continue;
    throw Failure{"The output certificate file " + Quoted(*o.outputFile) + " and " + other.what + " " +
                  Quoted(*other.path) + " are the same file, " +
                  (output->newName.empty() ? "and the certificate would be written over it"
                                           : "and the new key and the certificate would both be written to it") +
                  "; give the output certificate file another name"};
  }
}

}  // namespace

void CheckCombination(const Options& o) {
  if (o.selfSigned && (o.issuerPvk || o.issuerCert))
    throw Failure{"-r makes a self-signed certificate and cannot go with -iv or -ic"};
  if (o.issuerPvk.has_value() != o.issuerCert.has_value())
    throw Failure{o.issuerPvk ? "-iv gives the issuer's key but -ic, the issuer's certificate, is missing"
                              : "-ic gives the issuer's certificate but -iv, the issuer's key file, is missing"};
  // The check above leaves -iv and -ic both given or both absent, so looking at one is enough.
  if (!o.selfSigned && !o.issuerPvk)
    throw Failure{"No issuer given: give -r for a self-signed certificate, or -iv and -ic for the "
                  "issuer's key file and certificate file (this tool has no built-in test root)"};
  if (!o.outputFile && !o.storeName)
    throw Failure{"Nothing would receive the certificate: give an output certificate file, or -ss with a store name"};
  if (o.pathLength && !IsAuthority(o))
    throw Failure{"-h limits the tree below an authority; give it with -r or -cy authority"};
  if (o.months && o.notAfter) throw Failure{"-m and -e both give the end of the validity period; give one of them"};
  // Last, because it asks the file system; the checks above need nothing but the options.
  CheckOutputIsNoInput(o);
}

Validity ComputeValidity(const Options& o, std::time_t now) {
  Validity v;
  v.notBefore = o.notBefore.value_or(now);
  if (o.months) {
    // The month sum is passed on as it is: a start in month 11 with 3 months gives month 14 of the
    // same year, and the carry is left to TimeOf.
    const CivilTime start = CivilTimeOf(v.notBefore);
    v.notAfter = TimeOf(start.year, start.month + *o.months, start.day, start.secondsIntoDay);
  } else if (o.notAfter) {
    v.notAfter = *o.notAfter;
  } else {
    v.notAfter = DefaultNotAfter();
  }
  // An end equal to the beginning is refused too.
  if (v.notAfter <= v.notBefore)
    throw Failure{"The validity period would end (" + ShowTime(v.notAfter) + ") before it begins (" +
                  ShowTime(v.notBefore) + "); check -b, -e and -m"};
  if (v.notAfter > kLastTime)
    throw Failure{"The validity period would end on " + ShowTime(v.notAfter) +
                  ", after 12/31/9999, the last day a certificate can name; give fewer months with -m or an "
                  "earlier end with -e"};
  return v;
}

std::string ShowTime(std::time_t t) {
  // For example, 45296 seconds into the day give 45296 / 3600 = 12, 754 % 60 = 34 and 45296 % 60 =
  // 56, shown as 12:34:56.
  const CivilTime c = CivilTimeOf(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d GMT", c.month, c.day, c.year,
                static_cast<int>(c.secondsIntoDay / 3600), static_cast<int>(c.secondsIntoDay / 60 % 60),
                static_cast<int>(c.secondsIntoDay % 60));
  return buffer;
}

int SignatureBytesNeeded(const std::string& digest) {
  // The lookup's result is dereferenced unchecked, so `digest` must be a name the table knows.
  // SHA-256, with its standard 19-byte prefix, needs 19 + 32 + 11 = 62 bytes, a 496-bit key.
  const SignatureHash& hash = *SignatureHashNamed(digest);
  return hash.digestInfoPrefix + hash.digestBytes + 11;
}

void CheckKeyFitsDigest(const Options& o, int keyBytes, int keyBits, const std::string& whose) {
  if (keyBytes >= SignatureBytesNeeded(o.algorithm)) return;
  std::vector<std::string> fit;
  // Collects the digests this key could sign with. A 512-bit key has 64 bytes, which is enough up
  // to sha256, so the message offers "md5, sha1 or sha256".
  for (const char* name : {"md5", "sha1", "sha256", "sha384", "sha512"})
    if (keyBytes >= SignatureBytesNeeded(name)) fit.emplace_back(name);
  std::string fitting;
  for (std::size_t i = 0; i < fit.size(); ++i)
    fitting += (i == 0 ? "" : i + 1 == fit.size() ? " or " : ", ") + fit[i];
  throw Failure{"Cannot sign with " + o.algorithm + ": " + whose + " has " + std::to_string(keyBits) + " bits, and a " +
                o.algorithm + " signature needs an RSA key of at least " +
                std::to_string(SignatureBytesNeeded(o.algorithm) * 8) + " bits; " +
                (fitting.empty() ? "" : "with this key use -a " + fitting + ", or ") + "give a longer key"};
}

}  // namespace makecert
