#pragma once
// A certificate described for scripts: the facts a reader looks for first, and the same facts
// as a JSON object, alike in every command that shows a certificate.
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools {

struct CertificateFacts {
  std::string sha1;                 // upper-case hexadecimal thumbprints
  std::string sha256;
  std::string subject;              // RFC 2253-style one-line names
  std::string issuer;
  std::string serial;               // upper-case hexadecimal
  std::optional<std::time_t> notBefore, notAfter;
  std::vector<std::string> ekus;    // dotted OIDs; empty: no extended key usage extension
  std::string keyAlgorithm;         // "RSA", ...
  int keyBits = 0;
  std::string signatureAlgorithm;   // "sha256WithRSAEncryption", ...
};

CertificateFacts FactsOf(const X509* certificate, std::string subjectOneLine, std::string issuerOneLine);

// "2039-12-31T23:59:59Z".
std::string IsoTime(std::time_t time);

// The facts as a JSON object, with the state of the validity at `now`: "valid", "expired" or
// "not yet valid".
nlohmann::ordered_json ToJson(const CertificateFacts& facts, std::time_t now);

// The JSON text on one line; bytes that are no UTF-8 in a name are replaced, never passed on.
std::string JsonText(const nlohmann::ordered_json& value);

}  // namespace tools
