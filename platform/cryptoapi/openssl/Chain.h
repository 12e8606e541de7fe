#pragma once
// Certification paths: a certificate's chain built from the certificate stores of the current
// user and of the local machine, trusted when it ends in a certificate of a "Root" store of
// either location. OpenSSL and the standard library only.
#include <string>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

enum class ChainStatus {
  Valid,             // every signature checks, every certificate is in date, the root is trusted
  NotTrusted,        // the path ends in a certificate that no "Root" store holds, or breaks off
  Expired,           // a certificate of the path is past its end date
  NotYetValid,       // a certificate of the path is not valid yet
  SignatureInvalid,  // a certificate's signature does not check with its issuer's key
  Invalid,           // any other fault (see CertificateChain::detail)
};

// One fault of a path: what is wrong, and at which certificate.
struct ChainProblem {
  ChainStatus status;
  int index;           // into CertificateChain::elements
  std::string detail;  // OpenSSL's reason, for ChainStatus::Invalid
};

struct CertificateChain {
  // Root (or the last certificate found) first, the certificate itself last.
  std::vector<Certificate> elements;
  // Every fault found on the path, in the order found, each once; empty when the path is valid.
  std::vector<ChainProblem> problems;
  // The first fault's status, index and detail (Valid, -1 and empty when there is none).
  ChainStatus status = ChainStatus::NotTrusted;
  int faultIndex = -1;
  std::string detail;
};

// Builds and checks the path of `certificate` at the current time. Stores that cannot be read
// add nothing; the certificate's own chain is never refused for that.
CertificateChain BuildChain(const Certificate& certificate);

// The status in words: "valid", "not trusted", "expired", "not yet valid", "signature invalid",
// "invalid".
std::string ChainStatusWords(ChainStatus status);

// What the path's statuses mean, for the user: "Status: " and the words of every fault (or
// "valid"), then a sentence for each.
std::string ChainStatusSentence(const CertificateChain& chain);

// What the certificate's own page warns of, one sentence for each fault of its path: "This
// certificate has expired or is not yet valid.", a root that is not trusted, a path that breaks
// off, a signature that does not check; what concerns the certificate itself first. Empty when
// the path is valid.
std::vector<std::string> CertificateWarnings(const CertificateChain& chain);

}  // namespace crypto
