#pragma once
// X.500 names as MakeCert's -n takes them: "CN=Test, O=Example; OU=Unit", values optionally in
// double quotes (a doubled quote inside stands for one).
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace makecert {

struct X509NameDeleter { void operator()(X509_NAME* p) const noexcept { X509_NAME_free(p); } };
using X509NamePtr = std::unique_ptr<X509_NAME, X509NameDeleter>;

// The name, or null with the reason in `error` (a sentence without "Error: ").
X509NamePtr ParseX500Name(std::string_view text, std::string& error);

}  // namespace makecert
