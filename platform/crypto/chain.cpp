// Certification paths over OpenSSL's verifier: the "Root" stores of both locations are the trust
// anchors, every other certificate of every store may serve as an intermediate.
#include "platform/crypto/Chain.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/kernel/text.h"

namespace crypto {
namespace {

// Compares without regard to ASCII case, so "Root", "ROOT" and "root" all match. The length check
// comes first, which keeps the loop inside the name and turns away longer names such as "Root2".
bool IsRootStoreName(const std::u16string& name) {
  if (name.size() != 4) return false;
  const char16_t* root = u"root";
  for (std::size_t i = 0; i < 4; ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != root[i]) return false;
  }
  return true;
}

// The split decides trust: BuildChain puts anchors in the trusted store, while others only help to
// link a certificate to an anchor.
struct Candidates {
  std::vector<Certificate> anchors;
  std::vector<Certificate> others;
};

// Reads every store of both locations. A location or store that cannot be read is passed over:
// the path is then built from what could be read, and says "not trusted" when that is too little.
Candidates ReadStores() {
  Candidates found;
  for (Location location : {Location::CurrentUser, Location::LocalMachine}) {
    std::vector<std::u16string> names;
    // Failures are caught at two levels: here one unlistable location is skipped, and in the inner
    // try one unreadable store is skipped while its neighbours are still read. Exceptions of other
    // types pass through to the caller of BuildChain.
    try {
      names = ListSystemStores(location);
    } catch (const Error&) {
      continue;
    } catch (const std::filesystem::filesystem_error&) {
      continue;
    }
    for (const auto& name : names) {
      try {
        auto store = CertStore::OpenSystem(location, name);
        auto& into = IsRootStoreName(name) ? found.anchors : found.others;
        for (auto& certificate : store->Certificates()) into.push_back(std::move(certificate));
      } catch (const Error&) {
      } catch (const std::filesystem::filesystem_error&) {
      }
    }
  }
  return found;
}

// Folds OpenSSL's many verify codes into the few statuses shown to the user. Codes without a case
// of their own, such as X509_V_ERR_INVALID_CA, become Invalid, and BuildChain then keeps OpenSSL's
// own text as the detail so that the reason is not lost.
ChainStatus StatusOf(int error) {
  switch (error) {
    case X509_V_OK:
      return ChainStatus::Valid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return ChainStatus::NotTrusted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ChainStatus::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return ChainStatus::NotYetValid;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return ChainStatus::SignatureInvalid;
    default:
      return ChainStatus::Invalid;
  }
}

}  // namespace

CertificateChain BuildChain(const Certificate& certificate) {
  CertificateChain chain;
  const Candidates candidates = ReadStores();

  // The chain OpenSSL returns holds the very X509 objects given to it; map them back to the
  // certificates (with their properties) they came from.
  std::map<const X509*, const Certificate*> known;
  known[certificate.x509()] = &certificate;

  X509StorePtr trusted(X509_STORE_new());
  X509ListPtr untrusted(sk_X509_new_null());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!trusted || !untrusted || !context) {
    chain.elements.push_back(certificate);
    chain.status = ChainStatus::Invalid;
    chain.faultIndex = 0;
    chain.detail = "out of memory";
    return chain;
  }
  for (const auto& anchor : candidates.anchors) {
    X509_STORE_add_cert(trusted.get(), ForReading(anchor.x509()));  // a duplicate is refused harmlessly
    known.emplace(anchor.x509(), &anchor);
  }
  for (const auto& other : candidates.others) {
    sk_X509_push(untrusted.get(), ForReading(other.x509()));
    known.emplace(other.x509(), &other);
  }

  X509_STORE_CTX_init(context.get(), trusted.get(), ForReading(certificate.x509()), untrusted.get());
  // OpenSSL takes a trust anchor's own signature on trust; a root whose signature is broken is
  // damaged or forged, and the path says so.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
  const int ok = X509_verify_cert(context.get());
  int error = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
  // A failure that names no reason is a failure all the same, never a valid path.
  if (ok != 1 && error == X509_V_OK) error = X509_V_ERR_UNSPECIFIED;
  chain.status = StatusOf(error);
  if (chain.status == ChainStatus::Invalid) chain.detail = X509_verify_cert_error_string(error);

  X509OwningListPtr built(X509_STORE_CTX_get1_chain(context.get()));
  const int count = built ? sk_X509_num(built.get()) : 0;
  for (int i = count - 1; i >= 0; --i) {  // OpenSSL lists the certificate itself first
    X509* element = sk_X509_value(built.get(), i);
    auto it = known.find(element);
    if (it != known.end()) {
      chain.elements.push_back(*it->second);
    } else {
      X509_up_ref(element);
      chain.elements.emplace_back(X509Ptr(element));
    }
  }
  if (chain.elements.empty()) chain.elements.push_back(certificate);

  if (chain.status != ChainStatus::Valid) {
    const int depth = std::clamp(X509_STORE_CTX_get_error_depth(context.get()), 0,
                                 static_cast<int>(chain.elements.size()) - 1);
    chain.faultIndex = static_cast<int>(chain.elements.size()) - 1 - depth;
  }
  return chain;
}

std::string ChainStatusWords(ChainStatus status) {
  switch (status) {
    case ChainStatus::Valid: return "valid";
    case ChainStatus::NotTrusted: return "not trusted";
    case ChainStatus::Expired: return "expired";
    case ChainStatus::NotYetValid: return "not yet valid";
    case ChainStatus::SignatureInvalid: return "signature invalid";
    case ChainStatus::Invalid: return "invalid";
  }
  return "invalid";
}

std::string ChainStatusSentence(const CertificateChain& chain) {
  std::string name;
  if (chain.faultIndex >= 0 && chain.faultIndex < static_cast<int>(chain.elements.size()))
    name = "\"" + kernel::ToUtf8(chain.elements[chain.faultIndex].SubjectDisplayName()) + "\"";
  const std::string words = ChainStatusWords(chain.status);
  switch (chain.status) {
    case ChainStatus::Valid:
      return "Status: valid. This certificate is OK: its path ends in a trusted root certificate.";
    case ChainStatus::NotTrusted:
      return "Status: not trusted. The path of " + name +
             " does not end in a certificate of a \"Root\" store of the current user or of the"
             " local machine.";
    case ChainStatus::Expired:
      return "Status: expired. " + name + " is past its expiration date.";
    case ChainStatus::NotYetValid:
      return "Status: not yet valid. " + name + " is not valid before its start date.";
    case ChainStatus::SignatureInvalid:
      return "Status: signature invalid. The signature of " + name +
             " does not check with its issuer's key.";
    case ChainStatus::Invalid:
      return "Status: invalid. " + name + ": " + chain.detail + ".";
  }
  return "Status: " + words + ".";
}

}  // namespace crypto
