// Certification paths over OpenSSL's verifier: the "Root" stores of both locations are the trust
// anchors, every other certificate of every store may serve as an intermediate.
#include "platform/cryptoapi/openssl/Chain.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/kernel/text.h"

namespace crypto {
namespace {

// Builds the certification path of one certificate and puts the result into words for the user.
// BuildChain reads the stores afresh, hands OpenSSL the anchors and the other certificates, and
// lets a callback gather faults while verification runs on; it then turns OpenSSL's leaf-first
// depths into indexes of a root-first element list. The sentence and warning functions work from
// the finished chain alone and use a problem's index to name the certificate concerned. Store
// names are compared without regard to ASCII case, so "ROOT" gives anchors while "Roots" does not.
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
        // The store's name alone decides: a self-signed certificate found in another store is
        // offered to OpenSSL as an intermediate and does not become an anchor.
        auto& into = IsRootStoreName(name) ? found.anchors : found.others;
        for (auto& certificate : store->Certificates()) into.push_back(std::move(certificate));
      } catch (const Error&) {
      } catch (const std::filesystem::filesystem_error&) {
      }
    }
  }
  return found;
}

// Folds OpenSSL's codes into the few statuses the user is told of. A code without a case, such as
// X509_V_ERR_CERT_REVOKED, becomes Invalid, and BuildChain then adds OpenSSL's own text.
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

// One report from the callback in OpenSSL's terms: depth 0 is the certificate being verified, and
// the number grows towards the root.
struct Fault {
  int error;
  int depth;
};

// Verification goes on past every fault, so that the user hears of all of them, not only the
// first: an expired certificate whose root is not trusted is both.
int RecordEveryFault(int ok, X509_STORE_CTX* context) {
  if (ok) return 1;
  if (auto* faults = static_cast<std::vector<Fault>*>(X509_STORE_CTX_get_app_data(context)))
    faults->push_back({X509_STORE_CTX_get_error(context), X509_STORE_CTX_get_error_depth(context)});
  // Returning 1 tells OpenSSL to overlook the fault, so X509_verify_cert can return 1 for a bad
  // path. The recorded list, not that result, decides the status.
  return 1;
}

// Asks whether the certificate could have issued itself, without verifying its signature. The text
// functions use this to tell an untrusted root from a path that stops because an issuer is
// missing.
bool SelfIssued(const Certificate& certificate) {
  X509* x509 = ForReading(X509Of(certificate));
  return X509_check_issued(x509, x509) == X509_V_OK;
}

std::string NameOf(const CertificateChain& chain, int index) {
  return "\"" + kernel::ToUtf8(chain.elements[static_cast<std::size_t>(index)].SubjectDisplayName()) +
         "\"";
}

}  // namespace

CertificateChain BuildChain(const Certificate& certificate) {
  CertificateChain chain;
  // The map below points into these vectors, so they must stay unchanged until the elements have
  // been copied into the chain.
  const Candidates candidates = ReadStores();

  // The chain OpenSSL returns holds the very X509 objects given to it; map them back to the
  // certificates (with their properties) they came from.
  std::map<const X509*, const Certificate*> known;
  // Entered first because emplace leaves an existing key alone: should a store yield the same X509
  // object, the caller's certificate is the one returned.
  known[X509Of(certificate)] = &certificate;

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
    X509_STORE_add_cert(trusted.get(), ForReading(X509Of(anchor)));  // a duplicate is refused harmlessly
    known.emplace(X509Of(anchor), &anchor);
  }
  for (const auto& other : candidates.others) {
    sk_X509_push(untrusted.get(), ForReading(X509Of(other)));
    known.emplace(X509Of(other), &other);
  }

  X509_STORE_CTX_init(context.get(), trusted.get(), ForReading(X509Of(certificate)), untrusted.get());
  // OpenSSL takes a trust anchor's own signature on trust; a root whose signature is broken is
  // damaged or forged, and the path says so.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CHECK_SS_SIGNATURE);
  std::vector<Fault> faults;
  X509_STORE_CTX_set_app_data(context.get(), &faults);
  X509_STORE_CTX_set_verify_cb(context.get(), RecordEveryFault);
  const int ok = X509_verify_cert(context.get());
  // The callback waves faults through, so a result other than 1 means verification itself broke
  // off. If this entry repeats a recorded one, the duplicate test below drops it.
  if (ok != 1) {
    // A failure that names no reason is a failure all the same, never a valid path.
    int error = X509_STORE_CTX_get_error(context.get());
    if (error == X509_V_OK) error = X509_V_ERR_UNSPECIFIED;
    faults.push_back({error, X509_STORE_CTX_get_error_depth(context.get())});
  }

  X509OwningListPtr built(X509_STORE_CTX_get1_chain(context.get()));
  const int count = built ? sk_X509_num(built.get()) : 0;
  for (int i = count - 1; i >= 0; --i) {  // OpenSSL lists the certificate itself first
    X509* element = sk_X509_value(built.get(), i);
    auto it = known.find(element);
    if (it != known.end()) {
      chain.elements.push_back(*it->second);
    } else {
      // sk_X509_value only lends its pointer, and the list gives up its references when it is
      // freed, so the new Certificate needs one of its own.
      X509_up_ref(element);
      chain.elements.push_back(CertificateFromX509(X509Ptr(element)));
    }
  }
  // Guarantees an element, so that last is at least 0: std::clamp needs an upper bound no lower
  // than 0, and the text functions index into elements.
  if (chain.elements.empty()) chain.elements.push_back(certificate);

  const int last = static_cast<int>(chain.elements.size()) - 1;
  for (const Fault& fault : faults) {
    // Turns the depth round to match the root-first list: with three elements last is 2, so depth
    // 0 becomes index 2 and depth 2 becomes index 0. A depth of 5 is clamped to 2 and also lands
    // on index 0.
    ChainProblem problem{StatusOf(fault.error), last - std::clamp(fault.depth, 0, last), {}};
    if (problem.status == ChainStatus::Invalid) problem.detail = X509_verify_cert_error_string(fault.error);
    // Different codes can fold into one problem: X509_V_ERR_CERT_UNTRUSTED and
    // X509_V_ERR_CERT_REJECTED at the same depth give a single NotTrusted, while two Invalid
    // faults with different texts both stay.
    const bool seen = std::any_of(chain.problems.begin(), chain.problems.end(), [&](const auto& p) {
      return p.status == problem.status && p.index == problem.index && p.detail == problem.detail;
    });
    if (!seen) chain.problems.push_back(std::move(problem));
  }
  if (chain.problems.empty()) {
    chain.status = ChainStatus::Valid;
  } else {
    // The summary repeats the first fault recorded, which need not be the one nearest the
    // certificate itself.
    chain.status = chain.problems.front().status;
    chain.faultIndex = chain.problems.front().index;
    chain.detail = chain.problems.front().detail;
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

// Gathers status words for the opening and explanatory sentences behind it, in the order the
// problems were recorded. One Expired problem on a certificate shown as Mail gives: Status:
// expired. "Mail" is past its expiration date.
std::string ChainStatusSentence(const CertificateChain& chain) {
  if (chain.problems.empty())
    return "Status: valid. This certificate is OK: its path ends in a trusted root certificate.";
  std::string words;
  std::string sentences;
  for (const ChainProblem& problem : chain.problems) {
    const std::string word = ChainStatusWords(problem.status);
    if (words.find(word) == std::string::npos) words += (words.empty() ? "" : ", ") + word;
    const std::string name = NameOf(chain, problem.index);
    switch (problem.status) {
      case ChainStatus::Valid:
        continue;
      case ChainStatus::NotTrusted:
        // A self-issued certificate has no further issuer to look for, so what it lacks is a place
        // among the anchors; otherwise the path broke off for want of an issuer.
        if (SelfIssued(chain.elements[static_cast<std::size_t>(problem.index)]))
          sentences += " " + name +
                       " is not trusted: it is in no \"Root\" store of the current user or of the"
                       " local machine.";
        else
          sentences += " The issuer of " + name + " is in none of the certificate stores.";
        break;
      case ChainStatus::Expired:
        sentences += " " + name + " is past its expiration date.";
        break;
      case ChainStatus::NotYetValid:
        sentences += " " + name + " is not valid before its start date.";
        break;
      case ChainStatus::SignatureInvalid:
        sentences += " The signature of " + name + " does not check with its issuer's key.";
        break;
      case ChainStatus::Invalid:
        sentences += " " + name + ": " + problem.detail + ".";
        break;
    }
  }
  return "Status: " + words + "." + sentences;
}

std::vector<std::string> CertificateWarnings(const CertificateChain& chain) {
  std::vector<std::string> warnings;
  // Drops a text already listed: Expired and NotYetValid share their wording, so a certificate
  // with both gets one warning.
  const auto add = [&](std::string warning) {
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
      warnings.push_back(std::move(warning));
  };
  const int itself = static_cast<int>(chain.elements.size()) - 1;
  // What concerns the certificate itself comes first, its root last.
  std::vector<ChainProblem> problems = chain.problems;
  // Works on the copy, by falling index; the stable sort keeps the problems of one certificate in
  // the order they were recorded.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const ChainProblem& a, const ChainProblem& b) { return a.index > b.index; });
  for (const ChainProblem& problem : problems) {
    const std::string name = NameOf(chain, problem.index);
    const bool own = problem.index == itself;
    switch (problem.status) {
      case ChainStatus::Valid:
        break;
      case ChainStatus::Expired:
      case ChainStatus::NotYetValid:
        add(own ? "This certificate has expired or is not yet valid."
                : "The certificate " + name +
                      " on its certification path has expired or is not yet valid.");
        break;
      case ChainStatus::NotTrusted:
        // Self-issued and own together mean that the certificate is itself the root; at a lower
        // index, the self-issued one is the root above it.
        if (!SelfIssued(chain.elements[static_cast<std::size_t>(problem.index)]))
          add("The issuer of " + name +
              " is in none of the certificate stores, so this certificate cannot be traced to a"
              " trusted root certificate.");
        else
          add((own ? std::string("This root certificate") : "Its root certificate " + name) +
              " is not trusted: it is in no \"Root\" store of the current user or of the local"
              " machine.");
        break;
      case ChainStatus::SignatureInvalid:
        add((own ? std::string("The signature of this certificate") : "The signature of " + name) +
            " does not check with its issuer's key: the certificate may have been altered or"
            " damaged.");
        break;
      case ChainStatus::Invalid:
        add("This certificate cannot be trusted: " + name + ": " + problem.detail + ".");
        break;
    }
  }
  return warnings;
}

}  // namespace crypto
