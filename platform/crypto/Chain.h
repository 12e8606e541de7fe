#pragma once
// Certification paths: a certificate's chain built from the certificate stores of the current
// user and of the local machine, trusted when it ends in a certificate of a "Root" store of
// either location. OpenSSL and the standard library only.
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"

namespace crypto {

enum class ChainStatus {
  Valid,             // every signature checks, every certificate is in date, the root is trusted
  NotTrusted,        // the path ends in a certificate that no "Root" store holds, or breaks off
  Expired,           // a certificate of the path is past its end date
  NotYetValid,       // a certificate of the path is not valid yet
  SignatureInvalid,  // a certificate's signature does not check with its issuer's key
  Invalid,           // any other fault (see CertificateChain::detail)
};

struct CertificateChain {
  // Root (or the last certificate found) first, the certificate itself last.
  std::vector<Certificate> elements;
  ChainStatus status = ChainStatus::NotTrusted;
  // Index into `elements` of the certificate the fault was found at; -1 when the path is valid.
  int faultIndex = -1;
  // OpenSSL's reason, for the faults it names beyond the ones above.
  std::string detail;
};

// Builds and checks the path of `certificate` at the current time. Stores that cannot be read
// add nothing; the certificate's own chain is never refused for that.
CertificateChain BuildChain(const Certificate& certificate);

// The status in words: "valid", "not trusted", "expired", "not yet valid", "signature invalid",
// "invalid".
std::string ChainStatusWords(ChainStatus status);

// A sentence for the user that says what the status means.
std::string ChainStatusSentence(const CertificateChain& chain);

}  // namespace crypto
