#include "tools/common/describe.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tools {
namespace {

std::optional<std::time_t> TimeOf(const ASN1_TIME* time) {
  struct tm tm {};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  return timegm(&tm);
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

std::string Digest(const X509* certificate, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(certificate, md, digest, &size) != 1) return {};
  return Hex(digest, size);
}

std::string SerialOf(const X509* certificate) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(ASN1_INTEGER_to_BN(serial, nullptr), BN_free);
  if (!number) return {};
  std::unique_ptr<char, void (*)(char*)> hex(BN_bn2hex(number.get()), [](char* p) { OPENSSL_free(p); });
  return hex ? std::string(hex.get()) : std::string();
}

std::vector<std::string> EkusOf(const X509* certificate) {
  std::vector<std::string> ekus;
  std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> usage(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)),
      EXTENDED_KEY_USAGE_free);
  if (!usage) return ekus;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usage.get()); ++i) {
    char oid[128];
    if (OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(usage.get(), i), 1) > 0) ekus.emplace_back(oid);
  }
  return ekus;
}

}  // namespace

CertificateFacts FactsOf(const X509* certificate, std::string subjectOneLine, std::string issuerOneLine) {
  CertificateFacts facts;
  facts.sha1 = Digest(certificate, EVP_sha1());
  facts.sha256 = Digest(certificate, EVP_sha256());
  facts.subject = std::move(subjectOneLine);
  facts.issuer = std::move(issuerOneLine);
  facts.serial = SerialOf(certificate);
  facts.notBefore = TimeOf(X509_get0_notBefore(certificate));
  facts.notAfter = TimeOf(X509_get0_notAfter(certificate));
  facts.ekus = EkusOf(certificate);
  if (const EVP_PKEY* key = X509_get0_pubkey(certificate)) {
    facts.keyBits = EVP_PKEY_get_bits(key);
    if (const char* name = EVP_PKEY_get0_type_name(key)) facts.keyAlgorithm = name;
  }
  if (const char* name = OBJ_nid2ln(X509_get_signature_nid(certificate))) facts.signatureAlgorithm = name;
  return facts;
}

std::string IsoTime(std::time_t time) {
  struct tm tm {};
  gmtime_r(&time, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

nlohmann::ordered_json ToJson(const CertificateFacts& facts, std::time_t now) {
  nlohmann::ordered_json json;
  json["thumbprint"] = facts.sha1;
  json["sha256"] = facts.sha256;
  json["subject"] = facts.subject;
  json["issuer"] = facts.issuer;
  json["serial"] = facts.serial;
  json["notBefore"] = facts.notBefore ? nlohmann::ordered_json(IsoTime(*facts.notBefore)) : nullptr;
  json["notAfter"] = facts.notAfter ? nlohmann::ordered_json(IsoTime(*facts.notAfter)) : nullptr;
  std::string validity = "valid";
  if (facts.notAfter && *facts.notAfter < now) validity = "expired";
  else if (facts.notBefore && *facts.notBefore > now) validity = "not yet valid";
  json["validity"] = validity;
  json["eku"] = facts.ekus;
  json["keyAlgorithm"] = facts.keyAlgorithm;
  json["keyBits"] = facts.keyBits;
  json["signatureAlgorithm"] = facts.signatureAlgorithm;
  return json;
}

std::string JsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tools
