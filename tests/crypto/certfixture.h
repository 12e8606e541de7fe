#pragma once
// Test certificates made in-process with OpenSSL, and small helpers for child processes.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"

namespace testcerts {

// One RSA key of 1024 bits, made once per process: certificates differ by subject and serial.
EVP_PKEY* SharedKey();

struct MakeOptions {
  std::string commonName;
  long serial = 1;
  bool ca = false;
  X509* issuer = nullptr;         // null: self-signed
  EVP_PKEY* issuerKey = nullptr;  // null: the shared key
  EVP_PKEY* subjectKey = nullptr; // null: the shared key
};
crypto::X509Ptr Make(const MakeOptions& options);
std::vector<std::uint8_t> Der(X509* x509);
std::string Pem(X509* x509);

// Runs `body` in a forked child and gives its exit status (128 + signal when it was killed).
int InChild(const std::function<int()>& body);

// Runs a program (found in PATH, no shell) and gives its exit status; its output in `output`.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace testcerts
