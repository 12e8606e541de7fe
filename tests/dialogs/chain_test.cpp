// Certification paths built from the stores, with their status.
#include <gtest/gtest.h>

#include "platform/cryptoapi/openssl/Chain.h"
#include "platform/kernel/text.h"
#include "tests/support/certificates.h"
#include "tests/support/dialogperson.h"
#include "tests/support/tempdir.h"

namespace {

// Keeps the order of the path, root first, so a name's position here is the index that problems
// and faultIndex use.
std::vector<std::string> Names(const crypto::CertificateChain& chain) {
  std::vector<std::string> names;
  for (const auto& element : chain.elements) names.push_back(kernel::ToUtf8(element.SubjectDisplayName()));
  return names;
}

// A root and a user certificate, the root in no store.
testsupport::Pair PairWithoutItsRoot() {
  // MakePair still hands back the root, so a test can add pair.root to the store it wants to try.
  testsupport::PairOptions options;
  options.installRoot = false;
  return testsupport::MakePair(options);
}

TEST(Chain, EveryFaultOfThePathIsFound) {
  using S = crypto::ChainStatus;
  // The user certificate has index 1 below its root but index 0 when it stands alone. That is why
  // Expired is expected at 1 in one case and at 0 in another.
  const std::vector<std::string> both{"ROVava Root Certificate", "ROVava User Certificate"};
  const std::vector<std::string> userOnly{"ROVava User Certificate"};
  struct Case {
    const char* what;
    testsupport::PairOptions options;
    std::vector<std::pair<S, int>> problems;  // status and index into the path, in order found
    std::vector<std::string> path;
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
  // Copies the dates set above, so it has to come after expired is filled in.
  testsupport::PairOptions expiredUntrusted = expired;
  // From "CA" the root can still complete the path but is no anchor, so both names are expected,
  // with NotTrusted at index 0.
  expiredUntrusted.rootStore = u"CA";
  testsupport::PairOptions expiredNoRoot = expired;
  expiredNoRoot.installRoot = false;

  for (const Case& c : {
           Case{"complete", complete, {}, both},
           Case{"root absent", noRoot, {{S::NotTrusted, 0}}, userOnly},
           Case{"expired", expired, {{S::Expired, 1}}, both},
           Case{"not yet valid", early, {{S::NotYetValid, 1}}, both},
           Case{"signature broken", broken, {{S::SignatureInvalid, 1}}, both},
           Case{"expired, root not trusted", expiredUntrusted, {{S::NotTrusted, 0}, {S::Expired, 1}},
                both},
           Case{"expired, root absent", expiredNoRoot, {{S::NotTrusted, 0}, {S::Expired, 0}},
                userOnly},
       }) {
    SCOPED_TRACE(c.what);
    // Made anew in each round and before MakePair, so that no case finds a root installed by the
    // one before it.
    testsupport::ScopedStoreRoot root;
    const testsupport::Pair pair = testsupport::MakePair(c.options);
    const crypto::CertificateChain chain = crypto::BuildChain(pair.user);
    std::vector<std::pair<S, int>> found;
    for (const auto& problem : chain.problems) found.emplace_back(problem.status, problem.index);
    // Comparing vectors checks the order and the number of problems too: a fault reported twice or
    // out of order fails.
    EXPECT_EQ(found, c.problems) << crypto::ChainStatusSentence(chain);
    EXPECT_EQ(Names(chain), c.path);
    // status and faultIndex repeat the first problem. For {NotTrusted, 0}, {Expired, 1} they are
    // NotTrusted and 0; without problems they are Valid and -1.
    EXPECT_EQ(chain.status, c.problems.empty() ? S::Valid : c.problems.front().first);
    EXPECT_EQ(chain.faultIndex, c.problems.empty() ? -1 : c.problems.front().second);
    // The status line names every fault.
    const std::string sentence = crypto::ChainStatusSentence(chain);
    for (const auto& [status, index] : c.problems)
      EXPECT_NE(sentence.find(crypto::ChainStatusWords(status)), std::string::npos) << sentence;
  }
}

TEST(Chain, AnchorsComeFromEitherLocationsRootStoreByAnyCase) {
  testsupport::ScopedStoreRoot root;
  const testsupport::Pair pair = PairWithoutItsRoot();
  // The pair's root was not installed, so a Valid result can come only from this store. It differs
  // from the machine's "Root" of the other tests in both location and case.
  crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"ROOT")->Add(pair.root.Der());
  const crypto::CertificateChain chain = crypto::BuildChain(pair.user);
  EXPECT_EQ(chain.status, crypto::ChainStatus::Valid) << chain.detail;

  // The root itself, trusted.
  EXPECT_EQ(crypto::BuildChain(pair.root).status, crypto::ChainStatus::Valid);
}

TEST(Chain, ARootInAnotherStoreIsNoAnchor) {
  testsupport::ScopedStoreRoot root;
  const testsupport::Pair pair = PairWithoutItsRoot();
  crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"CA")->Add(pair.root.Der());
  const crypto::CertificateChain chain = crypto::BuildChain(pair.user);
  EXPECT_EQ(chain.status, crypto::ChainStatus::NotTrusted);
  // Where the root is in no store at all, the path holds the user certificate alone; here the root
  // is found and named, yet still not trusted.
  EXPECT_EQ(Names(chain), (std::vector<std::string>{"ROVava Root Certificate", "ROVava User Certificate"}));
  EXPECT_EQ(chain.faultIndex, 0);
}

// A root whose own signature does not check is no anchor to trust, even in a "Root" store.
TEST(Chain, ATrustedRootWithABrokenSignatureIsSignatureInvalid) {
  testsupport::ScopedStoreRoot root;
  const crypto::EvpPkeyPtr key = testsupport::NewRsaKey();
  // One key and one name for subject and issuer make this a self-signed root, whose signature
  // would check but for the bit flipped below.
  crypto::X509Ptr broken = testsupport::MakeCertificate(
      {.commonName = "Broken Root", .ca = true, .issuerKey = key.get(), .subjectKey = key.get(),
       .issuerName = "Broken Root", .validity = testsupport::Validity{}, .sha1 = true, .codeSigning = true});
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, broken.get());
  // The signature pointer leads into the certificate itself, so the flip changes broken in place
  // and must come before Der() encodes it. In a signature of 128 bytes it hits byte 64; the signed
  // part stays as it was, and the encoding can still be parsed.
  const_cast<unsigned char*>(ASN1_STRING_get0_data(signature))[ASN1_STRING_length(signature) / 2] ^= 0x01;
  const std::vector<std::uint8_t> der = testsupport::Der(broken.get());
  // Add has to accept this certificate: it is well formed, and the bad signature is for BuildChain
  // to find.
  const crypto::Certificate stored =
      crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Add(der);

  const crypto::CertificateChain chain = crypto::BuildChain(stored);
  // If a place in the "Root" store were enough to be trusted, this would be Valid.
  EXPECT_EQ(chain.status, crypto::ChainStatus::SignatureInvalid) << chain.detail;
  EXPECT_EQ(chain.faultIndex, 0);
}

TEST(Chain, WordsForEveryStatus) {
  using S = crypto::ChainStatus;
  // The test of the faults takes its words from ChainStatusWords itself and would pass with any
  // wording; this table fixes the text.
  const std::pair<S, const char*> table[] = {
      {S::Valid, "valid"},           {S::NotTrusted, "not trusted"},
      {S::Expired, "expired"},       {S::NotYetValid, "not yet valid"},
      {S::SignatureInvalid, "signature invalid"}, {S::Invalid, "invalid"}};
  for (const auto& [status, words] : table) EXPECT_EQ(crypto::ChainStatusWords(status), words);
}

}  // namespace
