// The tool's back end on Linux: keys and certificates with OpenSSL, in our stores and key
// containers (platform/cryptoapi/openssl).
#include "tools/makecert/backend.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "features/trust/Pending.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/elevation/polkit/Elevation.h"
#include "platform/kernel/text.h"
#include "tools/common/describe.h"
#include "tools/makecert/files.h"
#include "tools/makecert/openssl/x500name.h"
#include "tools/makecert/options.h"
#include "tools/makecert/plan.h"
#include "tools/makecert/text.h"

namespace makecert {
namespace {

using crypto::Asn1IntegerPtr;
using crypto::BignumPtr;
using crypto::BioPtr;
using crypto::EvpPkeyPtr;
using crypto::OpenSslErrorText;
using crypto::X509ExtensionPtr;
using crypto::X509Ptr;

crypto::KeySpec CryptoSpec(KeySpec spec) {
  return spec == KeySpec::Exchange ? crypto::KeySpec::Exchange : crypto::KeySpec::Signature;
}

crypto::Location CryptoLocation(Location location) {
  return location == Location::LocalMachine ? crypto::Location::LocalMachine : crypto::Location::CurrentUser;
}

const EVP_MD* DigestNamed(const std::string& name) {
  const EVP_MD* digest = EVP_get_digestbyname(name.c_str());
  if (!digest) throw Failure{"Cannot sign with " + name + ": OpenSSL does not know that digest"};
  return digest;
}

// ---- PVK files ----

// PVK's header: magic, reserved, key type, encrypted flag, salt length, key length.
constexpr std::uint32_t kPvkMagic = 0xB0B5F11E;
constexpr std::size_t kPvkHeaderSize = 24;

std::uint32_t LittleEndian32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// No password can be asked for: an encrypted key file is refused before this is reached, and
// this keeps OpenSSL from prompting on a terminal if it ever is.
int NoPassword(char*, int, int, void*) { return -1; }

// The key in a PVK file; nullopt when the file is not there.
std::optional<EvpPkeyPtr> ReadPvk(const std::string& path, const std::string& what) {
  const std::optional<std::vector<std::uint8_t>> bytes = ReadGivenFile(path, what);
  if (!bytes) return std::nullopt;
  const std::string failure = "Cannot use " + what + " " + Quoted(path) + ": ";
  if (bytes->size() < kPvkHeaderSize || LittleEndian32(*bytes, 0) != kPvkMagic)
    throw Failure{failure + "it is no PVK private key file"};
  if (LittleEndian32(*bytes, 12) != 0)
    throw Failure{failure + "it is protected by a password, which this tool cannot ask for; give an unencrypted PVK file"};
  BioPtr bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
  if (!bio) throw std::bad_alloc();
  EvpPkeyPtr key(b2i_PVK_bio(bio.get(), NoPassword, nullptr));
  if (!key) throw Failure{failure + "its key cannot be read (" + OpenSslErrorText() + ")"};
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    throw Failure{failure + "it holds no RSA key; only RSA keys are supported"};
  return key;
}

// The key's use as the PVK header and the key blob's header name it: the key type (1 the
// exchange key, 2 the signature key) and the blob's algorithm id (CALG_RSA_KEYX, CALG_RSA_SIGN).
constexpr std::uint32_t kPvkKeyTypeExchange = 1, kPvkKeyTypeSignature = 2;
constexpr std::uint32_t kCalgRsaKeyx = 0x0000A400, kCalgRsaSign = 0x00002400;
constexpr std::size_t kPvkKeyTypeAt = 8, kPvkSaltLengthAt = 16, kBlobAlgorithmOffset = 4;

void SetLittleEndian32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> PvkBytes(EVP_PKEY* key, KeySpec spec) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) throw std::bad_alloc();
  // Level 0: no encryption, as MakeCert writes a key file without a password.
  if (i2b_PVK_bio(bio.get(), key, 0, nullptr, nullptr) <= 0)
    throw Failure{"Cannot encode the private key as PVK: " + OpenSslErrorText()};
  const std::string text = crypto::MemoryBioText(bio.get());
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // OpenSSL writes every RSA key as an exchange key; a signature key is said to be one.
  const std::size_t algorithmAt =
      bytes.size() >= kPvkHeaderSize ? kPvkHeaderSize + LittleEndian32(bytes, kPvkSaltLengthAt) + kBlobAlgorithmOffset : 0;
  if (bytes.size() < kPvkHeaderSize || algorithmAt + 4 > bytes.size() ||
      LittleEndian32(bytes, kPvkKeyTypeAt) != kPvkKeyTypeExchange || LittleEndian32(bytes, algorithmAt) != kCalgRsaKeyx)
    throw Failure{"Cannot encode the private key as PVK: OpenSSL wrote a header this tool does not know"};
  if (spec == KeySpec::Signature) {
    SetLittleEndian32(bytes, kPvkKeyTypeAt, kPvkKeyTypeSignature);
    SetLittleEndian32(bytes, algorithmAt, kCalgRsaSign);
  }
  return bytes;
}

// ---- Certificates ----

X509Ptr ReadCertificateFile(const std::string& path) {
  const std::string what = "the issuer's certificate file (-ic)";
  const std::optional<std::vector<std::uint8_t>> bytes = ReadGivenFile(path, what);
  if (!bytes) throw Failure{"Cannot read " + what + " " + Quoted(path) + ": it does not exist"};
  X509Ptr cert = crypto::LoadCertificate(*bytes);
  if (!cert) throw Failure{"Cannot use " + what + " " + Quoted(path) + ": it holds no certificate (neither DER nor PEM)"};
  return cert;
}

EvpPkeyPtr GenerateKey(int bits) {
  EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  if (!key) throw Failure{"Cannot generate an RSA key of " + std::to_string(bits) + " bits: " + OpenSslErrorText()};
  return key;
}

void SetSerial(X509* cert, const std::optional<std::uint32_t>& serial) {
  Asn1IntegerPtr number;
  if (serial) {
    number.reset(ASN1_INTEGER_new());
    if (!number || !ASN1_INTEGER_set_uint64(number.get(), *serial)) throw std::bad_alloc();
  } else {
    // 16 random bytes, positive, with the top byte never zero so that all 16 stay.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw Failure{"Cannot make a serial number: " + OpenSslErrorText()};
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x40);
    BignumPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    if (!bn) throw std::bad_alloc();
    number.reset(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    if (!number) throw std::bad_alloc();
  }
  if (!X509_set_serialNumber(cert, number.get())) throw std::bad_alloc();
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
  if (!ext || !X509_add_ext(cert, ext.get(), -1))
    throw Failure{"Cannot add the extension " + std::string(OBJ_nid2sn(nid)) + ": " + OpenSslErrorText()};
}

// ---- The run ----

class Runner {
 public:
  explicit Runner(Options options) : o_(std::move(options)) {}

  void Execute() {
    CheckCombination(o_);
    const Validity validity = ComputeValidity(o_, std::time(nullptr));
    notBefore_ = validity.notBefore;
    notAfter_ = validity.notAfter;
    X509NamePtr subject = SubjectName();
    LoadIssuer();
    LoadSubjectKey();
    X509Ptr cert = Build(subject.get());
    der_ = Encode(cert.get());
    StageFiles();
    Install();
    Commit();
  }

  // What the run made, for a script: the certificate, its files, its key and its store.
  std::string Report() const {
    const crypto::Certificate certificate = crypto::Certificate::FromDer(der_);
    nlohmann::ordered_json json = tools::ToJson(
        tools::FactsOf(X509Of(certificate), certificate.SubjectOneLine(), certificate.IssuerOneLine()), std::time(nullptr));
    json["certificateFile"] = o_.outputFile ? nlohmann::ordered_json(*o_.outputFile) : nullptr;
    nlohmann::ordered_json key;
    key["spec"] = Spec() == KeySpec::Exchange ? "exchange" : "signature";
    key["pvkFile"] = o_.subjectPvk ? nlohmann::ordered_json(*o_.subjectPvk) : nullptr;
    key["pvkWritten"] = writePvk_;
    key["container"] = linkedContainer_.empty() ? nullptr : nlohmann::ordered_json(kernel::ToUtf8(linkedContainer_));
    key["exportable"] = o_.exportable;
    json["key"] = key;
    if (o_.storeName) {
      nlohmann::ordered_json store;
      store["name"] = *o_.storeName;
      store["location"] = o_.location == Location::LocalMachine ? "LocalMachine" : "CurrentUser";
      json["store"] = store;
    } else {
      json["store"] = nullptr;
    }
    return tools::JsonText(json);
  }

 private:
  KeySpec Spec() const { return SpecOf(o_); }

  X509NamePtr SubjectName() const {
    std::string reason;
    X509NamePtr name = ParseX500Name(o_.subjectName, reason);
    if (!name) throw Failure{"Bad subject name (-n) " + Quoted(o_.subjectName) + ": " + reason};
    return name;
  }

  void LoadIssuer() {
    if (!o_.issuerPvk) return;
    auto key = ReadPvk(*o_.issuerPvk, "the issuer's key file (-iv)");
    if (!key) throw Failure{"Cannot read the issuer's key file (-iv) " + Quoted(*o_.issuerPvk) + ": it does not exist"};
    issuerKey_ = std::move(*key);
    issuerCert_ = ReadCertificateFile(*o_.issuerCert);
    if (EVP_PKEY_eq(X509_get0_pubkey(issuerCert_.get()), issuerKey_.get()) != 1) {
      ERR_clear_error();
      throw Failure{"The issuer's key file " + Quoted(*o_.issuerPvk) + " does not match the issuer's certificate " +
                    Quoted(*o_.issuerCert) + ": the key is not the certificate's key"};
    }
    if (X509_check_ca(issuerCert_.get()) == 0)
      throw Failure{"The issuer's certificate " + Quoted(*o_.issuerCert) +
                    " is no certificate authority (no basic constraints CA:TRUE, or no certificate signing in "
                    "its key usage); make the issuer with -r or -cy authority"};
  }

  void LoadSubjectKey() {
    if (o_.subjectContainer) {
      containerName_ = kernel::FromUtf8(*o_.subjectContainer);
      try {
        // From here until the certificate is installed, no other run fills or uses the
        // container: what is decided here about its key still holds when it is linked.
        containerLock_.emplace(containerName_);
        if (crypto::KeyContainer::Exists(containerName_)) {
          auto container = crypto::KeyContainer::Open(containerName_);
          if (container.HasKey(CryptoSpec(Spec()))) {
            containerPublicKey_ = container.PublicKey(CryptoSpec(Spec()));
            existingContainer_.emplace(std::move(container));
          }
        }
      } catch (const crypto::Error& e) {
        throw Failure{"Cannot use the key container " + Quoted(*o_.subjectContainer) + " (-sk): " + Printable(e.what())};
      }
    }
    if (o_.subjectPvk) {
      if (auto key = ReadPvk(*o_.subjectPvk, "the subject's key file (-sv)")) {
        subjectKey_ = std::move(*key);
      } else if (!existingContainer_) {
        subjectKey_ = GenerateKey(o_.keyBits);
        writePvk_ = true;
      }
    }
    // A key container's key is never replaced: it may be the only copy of someone's key.
    const bool sameKey = existingContainer_ && subjectKey_ &&
                         EVP_PKEY_eq(subjectKey_.get(), containerPublicKey_.get()) == 1;
    if (existingContainer_ && o_.subjectPvk && !sameKey) {
      ERR_clear_error();
      throw Failure{"The key container " + Quoted(*o_.subjectContainer) + " (-sk) already holds a " +
                    (Spec() == KeySpec::Exchange ? "exchange" : "signature") +
                    " key, and it is not the key of the subject's key file (-sv) " + Quoted(*o_.subjectPvk) +
                    "; give another container name, or leave out -sv to use the container's key"};
    }
    if (!subjectKey_ && !existingContainer_) subjectKey_ = GenerateKey(o_.keyBits);
  }

  EVP_PKEY* SubjectPublicKey() const { return subjectKey_ ? subjectKey_.get() : containerPublicKey_.get(); }

  X509Ptr Build(X509_NAME* subject) {
    X509Ptr cert(X509_new());
    if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) throw std::bad_alloc();
    SetSerial(cert.get(), o_.serial);
    if (!X509_set_subject_name(cert.get(), subject) ||
        !X509_set_issuer_name(cert.get(), issuerCert_ ? X509_get_subject_name(issuerCert_.get()) : subject) ||
        !ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore_) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter_) ||
        !X509_set_pubkey(cert.get(), SubjectPublicKey()))
      throw Failure{"Cannot make the certificate: " + OpenSslErrorText()};

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuerCert_ ? issuerCert_.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    if (IsAuthority(o_)) {
      std::string constraints = "critical,CA:TRUE";
      if (o_.pathLength) constraints += ",pathlen:" + std::to_string(*o_.pathLength);
      AddExtension(cert.get(), &ctx, NID_basic_constraints, constraints);
      AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign");
    } else {
      AddExtension(cert.get(), &ctx, NID_basic_constraints, "CA:FALSE");
      AddExtension(cert.get(), &ctx, NID_key_usage,
                   Spec() == KeySpec::Exchange ? "critical,digitalSignature,keyEncipherment"
                                                       : "critical,digitalSignature");
    }
    if (!o_.ekus.empty()) {
      std::string list;
      for (const auto& oid : o_.ekus) list += (list.empty() ? "" : ",") + oid;
      AddExtension(cert.get(), &ctx, NID_ext_key_usage, list);
    }
    AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (issuerCert_) AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid,issuer");

    CheckKeyFitsDigest();
    const EVP_MD* digest = DigestNamed(o_.algorithm);
    if (issuerKey_) {
      Sign(cert.get(), issuerKey_.get(), digest);
    } else if (subjectKey_) {
      Sign(cert.get(), subjectKey_.get(), digest);
    } else {
      try {
        existingContainer_->SignCertificate(cert.get(), digest, CryptoSpec(Spec()));
      } catch (const crypto::Error& e) {
        throw Failure{"Cannot sign the certificate with the key container " + Quoted(*o_.subjectContainer) + ": " +
                      Printable(e.what())};
      }
    }
    return cert;
  }

  // An RSA key holds a signature only of a digest that fits in it with its padding.
  void CheckKeyFitsDigest() const {
    EVP_PKEY* key = issuerKey_ ? issuerKey_.get() : SubjectPublicKey();
    std::string whose;
    if (issuerKey_) whose = "the issuer's key (-iv " + Quoted(*o_.issuerPvk) + ")";
    else if (!writePvk_ && o_.subjectPvk && subjectKey_) whose = "the subject's key (-sv " + Quoted(*o_.subjectPvk) + ")";
    else if (existingContainer_) whose = "the key of the key container " + Quoted(*o_.subjectContainer) + " (-sk)";
    else whose = "the new key (-len " + std::to_string(o_.keyBits) + ")";
    makecert::CheckKeyFitsDigest(o_, EVP_PKEY_get_size(key), EVP_PKEY_get_bits(key), whose);
  }

  void Sign(X509* cert, EVP_PKEY* key, const EVP_MD* digest) const {
    if (X509_sign(cert, key, digest) <= 0)
      throw Failure{"Cannot sign the certificate with " + o_.algorithm + ": " + OpenSslErrorText()};
  }

  static std::vector<std::uint8_t> Encode(const X509* cert) {
    auto der = crypto::ToDer(i2d_X509, cert);
    if (!der) throw Failure{"Cannot encode the certificate: " + OpenSslErrorText()};
    return std::move(*der);
  }

  // The new key file first: undoing it removes only what this run made.
  void StageFiles() {
    if (writePvk_) files_.Stage(*o_.subjectPvk, PvkBytes(subjectKey_.get(), Spec()), FileKind::PrivateKey, kPvkWhat);
    if (o_.outputFile) files_.Stage(*o_.outputFile, der_, FileKind::Public, kCertWhat);
  }

  // The key container and the store. What this run made is taken back when a later step fails.
  void Install() {
    std::optional<crypto::KeyProvInfo> link;
    try {
      if (o_.subjectContainer) {
        if (!existingContainer_) {
          const bool exists = crypto::KeyContainer::Exists(containerName_);
          auto container = exists ? crypto::KeyContainer::Open(containerName_)
                                  : crypto::KeyContainer::Create(containerName_);
          if (!exists) createdContainer_ = containerName_;
          container.ImportKey(CryptoSpec(Spec()), subjectKey_.get(), o_.exportable);
        }
        link = crypto::KeyProvInfo{containerName_, crypto::PROV_RSA_FULL, CryptoSpec(Spec())};
      } else if (!o_.subjectPvk) {
        auto container = crypto::KeyContainer::CreateUnique(containerLock_);
        createdContainer_ = container.Name();
        container.ImportKey(CryptoSpec(Spec()), subjectKey_.get(), o_.exportable);
        link = crypto::KeyProvInfo{container.Name(), crypto::PROV_RSA_FULL, CryptoSpec(Spec())};
      }
    } catch (const std::exception& e) {
      const std::string left = Rollback();
      throw Failure{"Cannot store the subject's private key in a key container: " + Printable(e.what()) + left};
    }
    if (link) linkedContainer_ = link->containerName;
    if (!o_.storeName) return;
    const bool machine = o_.location == Location::LocalMachine;
    const std::string where = std::string(machine ? "the local machine's" : "the current user's") + " store " +
                              Quoted(*o_.storeName);
    // On record from before the certificate goes in until the run's files are committed: a run
    // killed in between leaves the record, and pellivor-store check --repair takes it back. A
    // user whose own data folder cannot take the record cannot have their stores written either;
    // the install then goes on, and its own failure is what they hear.
    const std::u16string storeName = kernel::FromUtf8(*o_.storeName);
    if (machine) replaced_ = ReplacedRoot(storeName);
    try {
      RecordInstall(CryptoLocation(o_.location), storeName, link);
    } catch (const crypto::Error&) {
    }
    if (machine && crypto::MachineStoresNeedHelper()) {
      // Not root: the one write that needs root is asked of the system, through polkit.
      try {
        const crypto::Certificate certificate = crypto::Certificate::FromDer(der_);
        if (replaced_)
          crypto::ReplaceInMachineStoreThroughHelper(storeName, certificate, link, *replaced_);
        else
          crypto::AddToMachineStoreThroughHelper(storeName, certificate, link);
        helperStore_ = storeName;
        thumbprint_ = certificate.Sha1Thumbprint();
      } catch (const std::exception& e) {
        const std::string left = Rollback();
        throw Failure{"Cannot install the certificate in " + where + ": " + Printable(e.what()) + left};
      }
      return;
    }
    try {
      store_ = crypto::CertStore::OpenSystem(CryptoLocation(o_.location), storeName);
      crypto::CertProperties properties;
      properties.keyProvInfo = link;
      thumbprint_ = (replaced_ ? store_->Replace(der_, properties, replaced_->Sha1Thumbprint())
                               : store_->Add(der_, properties))
                        .Sha1Thumbprint();
    } catch (const crypto::Error& e) {
      const std::string left = Rollback();
      if (machine && e.code() == kernel::ERROR_ACCESS_DENIED)
        throw Failure{"Cannot install the certificate in " + where + ": this needs administrator rights. " +
                      Printable(e.what()) + left};
      throw Failure{"Cannot install the certificate in " + where + ": " + Printable(e.what()) + left};
    } catch (const std::exception& e) {
      const std::string left = Rollback();
      throw Failure{"Cannot install the certificate in " + where + ": " + Printable(e.what()) + left};
    }
  }

  // The earlier root that this one takes the place of in the local machine's store `storeName`:
  // the program that started the tool names it by its thumbprint in PELLIVOR_REPLACED_ROOT (the
  // window does, for the root whose certificate file the new pair replaces). Taken only when the
  // store holds it, and it and the new certificate are roots of one subject; nullopt otherwise,
  // and the new root is then added beside it.
  std::optional<crypto::Certificate> ReplacedRoot(const std::u16string& storeName) const {
    const char* given = std::getenv("PELLIVOR_REPLACED_ROOT");
    std::string named = given ? given : "";
    if (named.size() != 40 || named.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
      return std::nullopt;
    for (char& c : named) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const crypto::Certificate certificate = crypto::Certificate::FromDer(der_);
    auto selfIssued = [](const crypto::Certificate& c) {
      return X509_NAME_cmp(X509_get_issuer_name(X509Of(c)), X509_get_subject_name(X509Of(c))) == 0;
    };
    try {
      if (!crypto::SystemStoreExists(crypto::Location::LocalMachine, storeName)) return std::nullopt;
      std::optional<crypto::Certificate> earlier =
          crypto::CertStore::OpenSystemToRead(crypto::Location::LocalMachine, storeName)->Find(named);
      if (!earlier || earlier->Sha1Thumbprint() == certificate.Sha1Thumbprint() || !selfIssued(certificate) ||
          !selfIssued(*earlier) ||
          X509_NAME_cmp(X509_get_subject_name(X509Of(*earlier)), X509_get_subject_name(X509Of(certificate))) != 0)
        return std::nullopt;
      return earlier;
    } catch (const crypto::Error&) {
      return std::nullopt;
    }
  }

  // The record of this install, when the store does not hold the certificate yet.
  void RecordInstall(crypto::Location location, const std::u16string& store, const std::optional<crypto::KeyProvInfo>& link) {
    const crypto::Certificate certificate = crypto::Certificate::FromDer(der_);
    const bool held = crypto::SystemStoreExists(location, store) &&
                      crypto::CertStore::OpenSystem(location, store)->HasEntry(certificate.Sha1Thumbprint());
    if (held) return;
    pending_.emplace(location, store, certificate, createdContainer_.empty() || !link ? std::u16string() : createdContainer_,
                     replaced_ ? &*replaced_ : nullptr);
  }

  void Commit() {
    try {
      files_.Commit();
      pending_.reset();
    } catch (const Failure& f) {
      const std::string left = Rollback();
      if (left.empty()) throw;
      throw Failure{f.what() + left};
    }
  }

  // Takes back what this run put in place: each step whatever became of the others. The words
  // to add to the run's error: empty when all was taken back, else what is left and why.
  std::string Rollback() noexcept {
    std::vector<std::string> left;
    auto undo = [&](const std::string& place, const auto& step) {
      try {
        step();
      } catch (const std::exception& e) {
        left.push_back(place + " (" + Printable(e.what()) + ")");
      } catch (...) {
        left.push_back(place);
      }
    };
    const std::string store = o_.storeName ? Quoted(*o_.storeName) : std::string();
    // The root that the new one took the place of takes its place again, at one change of the
    // system's trust.
    if (store_ && !thumbprint_.empty())
      undo("the store " + store, [&] {
        if (replaced_)
          store_->Replace(replaced_->Der(), replaced_->Properties(), thumbprint_);
        else
          store_->Remove(thumbprint_);
      });
    if (!helperStore_.empty() && !thumbprint_.empty())
      undo("the local machine's store " + store, [&] {
        const crypto::Certificate certificate = crypto::Certificate::FromDer(der_);
        if (replaced_)
          crypto::ReplaceInMachineStoreThroughHelper(helperStore_, *replaced_, replaced_->Properties().keyProvInfo,
                                                     certificate);
        else
          crypto::RemoveFromMachineStoreThroughHelper(helperStore_, thumbprint_, certificate);
      });
    if (!createdContainer_.empty())
      undo("the key container " + Quoted(kernel::ToUtf8(createdContainer_)),
           [&] { crypto::KeyContainer::Delete(createdContainer_); });
    store_.reset();
    helperStore_.clear();
    createdContainer_.clear();
    if (!left.empty() && pending_) pending_->Leave();
    pending_.reset();
    if (left.empty()) return {};
    std::string places;
    for (std::size_t i = 0; i < left.size(); ++i) places += (i ? "; " : "") + left[i];
    return "; what this run installed could not all be taken back: " + places +
           "; pellivor-store check --repair takes back what is left";
  }

  Options o_;
  std::time_t notBefore_ = 0, notAfter_ = 0;
  EvpPkeyPtr issuerKey_;
  X509Ptr issuerCert_;
  EvpPkeyPtr subjectKey_;          // in memory: generated, or read from -sv
  EvpPkeyPtr containerPublicKey_;  // the public half of an existing container's key
  std::optional<crypto::KeyContainerLock> containerLock_;
  std::optional<crypto::KeyContainer> existingContainer_;
  std::u16string containerName_;
  bool writePvk_ = false;
  std::vector<std::uint8_t> der_;
  static constexpr const char* kPvkWhat = "the subject's key file (-sv)";
  static constexpr const char* kCertWhat = "the output certificate file";
  StagedFiles files_;
  std::unique_ptr<crypto::CertStore> store_;
  std::u16string helperStore_;  // the machine store the helper installed into
  std::string thumbprint_;
  std::u16string createdContainer_;
  std::u16string linkedContainer_;  // the key container the certificate is linked to
  std::optional<crypto::PendingInstall> pending_;
  std::optional<crypto::Certificate> replaced_;  // the earlier root the new one takes the place of
};

}  // namespace

std::string MakeCertificate(const Options& options) {
  Runner runner(options);
  runner.Execute();
  return options.json ? runner.Report() : std::string();
}

}  // namespace makecert
