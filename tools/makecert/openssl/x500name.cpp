/*
 * Builds an OpenSSL X509_NAME from text by handing the shared parser a callback that appends one
 * attribute at a time and answers with an empty string or a reason for refusal.
 */
#include "tools/makecert/openssl/x500name.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <new>

#include "tools/makecert/x500name.h"

namespace makecert {

X509NamePtr ParseX500Name(std::string_view text, std::string& error) {
  X509NamePtr name(X509_NAME_new());
  if (!name) throw std::bad_alloc();
  const bool parsed = ParseX500Name(text, error, [&](const NameAttribute& attribute) -> std::string {
    const crypto::Asn1ObjectPtr type(OBJ_txt2obj(attribute.oid.c_str(), 1));
    // OpenSSL picks the string type the attribute wants and checks its length limits.
    if (type && X509_NAME_add_entry_by_OBJ(name.get(), type.get(), MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(attribute.value.data()),
                                           static_cast<int>(attribute.value.size()), -1, 0))
      return {};
    // OpenSSL's error queue outlives the call, so entries left here could be blamed on a later
    // operation.
    ERR_clear_error();
    return "too long, or characters it cannot hold; C takes two letters, CN at most 64 characters";
  });
  return parsed ? std::move(name) : nullptr;
}

}  // namespace makecert
