// Certification paths built from the stores, with their status.
#include <gtest/gtest.h>

#include "platform/crypto/Chain.h"
#include "platform/kernel/text.h"
#include "tests/support/certificates.h"
#include "tests/support/dialogperson.h"
#include "tests/support/tempdir.h"

namespace {

std::vector<std::string> Names(const crypto::CertificateChain& chain) {
  std::vector<std::string> names;
  for (const auto& element : chain.elements) names.push_back(kernel::ToUtf8(element.SubjectDisplayName()));
  return names;
}

TEST(Chain, StatusFollowsWhatTheStoresHold) {
  const std::vector<std::string> both{"ROVava Root Certificate", "ROVava User Certificate"};
  const std::vector<std::string> userOnly{"ROVava User Certificate"};
  struct Case {
    const char* what;
    testsupport::PairOptions options;
    crypto::ChainStatus status;
    std::vector<std::string> path;
    int faultIndex;
  };
  testsupport::PairOptions complete;
  testsupport::PairOptions noRoot;
  noRoot.installRoot = false;
  testsupport::PairOptions expired;
  expired.userValidity = {"20200101000000Z", "20210101000000Z"};
  testsupport::PairOptions early;
  early.userValidity = {"20990101000000Z", "21000101000000Z"};
  testsupport::PairOptions broken;
  broken.breakUserSignature = true;

  for (const Case& c : {
           Case{"complete", complete, crypto::ChainStatus::Valid, both, -1},
           Case{"root absent", noRoot, crypto::ChainStatus::NotTrusted, userOnly, 0},
           Case{"expired", expired, crypto::ChainStatus::Expired, both, 1},
           Case{"not yet valid", early, crypto::ChainStatus::NotYetValid, both, 1},
           Case{"signature broken", broken, crypto::ChainStatus::SignatureInvalid, both, 1},
       }) {
    SCOPED_TRACE(c.what);
    testsupport::ScopedStoreRoot root;
    const testsupport::Pair pair = testsupport::MakePair(c.options);
    const crypto::CertificateChain chain = crypto::BuildChain(pair.user);
    EXPECT_EQ(chain.status, c.status) << chain.detail;
    EXPECT_EQ(Names(chain), c.path);
    EXPECT_EQ(chain.faultIndex, c.faultIndex);
    EXPECT_NE(crypto::ChainStatusSentence(chain).find(crypto::ChainStatusWords(c.status)),
              std::string::npos);
  }
}

TEST(Chain, AnchorsComeFromEitherLocationsRootStoreByAnyCase) {
  testsupport::ScopedStoreRoot root;
  testsupport::PairOptions options;
  options.installRoot = false;
  const testsupport::Pair pair = testsupport::MakePair(options);
  crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"ROOT")->Add(pair.root.Der());
  const crypto::CertificateChain chain = crypto::BuildChain(pair.user);
  EXPECT_EQ(chain.status, crypto::ChainStatus::Valid) << chain.detail;

  // The root itself, trusted.
  EXPECT_EQ(crypto::BuildChain(pair.root).status, crypto::ChainStatus::Valid);
}

TEST(Chain, ARootInAnotherStoreIsNoAnchor) {
  testsupport::ScopedStoreRoot root;
  testsupport::PairOptions options;
  options.installRoot = false;
  const testsupport::Pair pair = testsupport::MakePair(options);
  crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"CA")->Add(pair.root.Der());
  const crypto::CertificateChain chain = crypto::BuildChain(pair.user);
  EXPECT_EQ(chain.status, crypto::ChainStatus::NotTrusted);
  EXPECT_EQ(Names(chain), (std::vector<std::string>{"ROVava Root Certificate", "ROVava User Certificate"}));
  EXPECT_EQ(chain.faultIndex, 0);
}

// A root whose own signature does not check is no anchor to trust, even in a "Root" store.
TEST(Chain, ATrustedRootWithABrokenSignatureIsSignatureInvalid) {
  testsupport::ScopedStoreRoot root;
  const crypto::EvpPkeyPtr key = testsupport::NewRsaKey();
  crypto::X509Ptr broken = testsupport::MakeCertificate(
      {.commonName = "Broken Root", .ca = true, .issuerKey = key.get(), .subjectKey = key.get(),
       .issuerName = "Broken Root", .validity = testsupport::Validity{}, .sha1 = true, .codeSigning = true});
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, broken.get());
  const_cast<unsigned char*>(ASN1_STRING_get0_data(signature))[ASN1_STRING_length(signature) / 2] ^= 0x01;
  const std::vector<std::uint8_t> der = testsupport::Der(broken.get());
  const crypto::Certificate stored =
      crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Add(der);

  const crypto::CertificateChain chain = crypto::BuildChain(stored);
  EXPECT_EQ(chain.status, crypto::ChainStatus::SignatureInvalid) << chain.detail;
  EXPECT_EQ(chain.faultIndex, 0);
}

TEST(Chain, WordsForEveryStatus) {
  using S = crypto::ChainStatus;
  const std::pair<S, const char*> table[] = {
      {S::Valid, "valid"},           {S::NotTrusted, "not trusted"},
      {S::Expired, "expired"},       {S::NotYetValid, "not yet valid"},
      {S::SignatureInvalid, "signature invalid"}, {S::Invalid, "invalid"}};
  for (const auto& [status, words] : table) EXPECT_EQ(crypto::ChainStatusWords(status), words);
}

}  // namespace
