// The tool run as the program runs it: the two command lines of a creation, and the faults a
// user can make, each with the line that tells them what went wrong.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <ctime>
#include <string>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/kernel/text.h"

#include <nlohmann/json.hpp>
#include "platform/kernel/text.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tools/makecert/text.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommandLine;
using ToolRun = testsupport::ProgramRun;

const std::string kTool = MAKECERT_PATH;

// The two command lines the program hands to the tool, from its window's values.
std::string RootCommand(const std::string& cn, const std::string& folder, const std::string& rootStore) {
  return " -n \"CN=" + cn + " Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"" + folder + cn +
         ".pvk\" \"" + folder + cn + ".cer\" -ss " + rootStore + " -len 1024 -sr localMachine";
}
std::string UserCommand(const std::string& cn, const std::string& folder, const std::string& personalStore) {
  return " -pe -n \"CN=" + cn + " User Certificate\" -ss " + personalStore + " -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv \"" +
         folder + cn + ".pvk\" -ic \"" + folder + cn + ".cer\"";
}

crypto::EvpPkeyPtr ReadPvk(const fs::path& path) {
  const auto bytes = testsupport::ReadFileBytes(path);
  crypto::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  return crypto::EvpPkeyPtr(b2i_PVK_bio(bio.get(), nullptr, nullptr));
}

std::string Subject(const X509* cert) {
  char buffer[256];
  X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer);
  return buffer;
}

std::vector<crypto::Certificate> WithSubject(crypto::Location location, std::u16string_view store,
                                             const std::string& subject) {
  std::vector<crypto::Certificate> found;
  for (auto& c : crypto::CertStore::OpenSystem(location, store)->Certificates())
    if (Subject(X509Of(c)) == subject) found.push_back(c);
  return found;
}

// X509_verify_cert with strict checks, against the root alone; the verify error, or 0.
int VerifyStrict(X509* leaf, X509* root, X509* intermediate = nullptr) {
  crypto::X509StorePtr store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), root);
  crypto::X509ListPtr chain(sk_X509_new_null());
  if (intermediate) sk_X509_push(chain.get(), intermediate);
  crypto::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf, chain.get());
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_X509_STRICT);
  if (X509_verify_cert(ctx.get()) == 1) return 0;
  return X509_STORE_CTX_get_error(ctx.get());
}

bool HasCodeSigning(X509* cert) {
  return (X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) && (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN);
}

// Files in a folder, to see that a failed run leaves nothing behind.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().string());
  return names;
}

// The shape every failed run must have, and output that reaches the window intact.
void ExpectFailureShape(const ToolRun& run, const std::string& what) {
  EXPECT_NE(run.exitCode, 0) << what;
  ASSERT_FALSE(run.output.empty()) << what;
  EXPECT_TRUE(makecert::IsValidUtf8(run.output)) << what;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < run.output.size()) {
    const std::size_t end = run.output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << what << ": output ends without a line end";
    lines.push_back(run.output.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_GE(lines.size(), 2u) << what;
  EXPECT_EQ(lines.back(), "Failed") << what;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("Error: ", 0), 0u) << what << ": " << lines[i];
    for (unsigned char c : lines[i]) EXPECT_GE(c, 0x20) << what << ": control character in " << lines[i];
  }
}

class MakeCert : public ::testing::Test {
 protected:
  testsupport::ScopedStoreRoot storeRoot_;
  testsupport::TempDir work_;
  std::string folder_ = work_.path().string() + "/";
};

TEST_F(MakeCert, TheTwoCommandLinesMakeAnInstalledPairThatVerifies) {
  const mode_t oldMask = umask(0);  // the key file must be private whatever the umask
  const ToolRun root = RunCommandLine(kTool, RootCommand("ROVava", folder_, "Root"));
  const ToolRun user = RunCommandLine(kTool, UserCommand("ROVava", folder_, "My"));
  umask(oldMask);
  EXPECT_EQ(root.output, "Succeeded\n");
  EXPECT_EQ(root.exitCode, 0);
  EXPECT_EQ(user.output, "Succeeded\n");
  EXPECT_EQ(user.exitCode, 0);

  // The root: self-signed, sha1WithRSAEncryption, 1024 bits, code signing.
  auto rootCert = testsupport::ReadDerFile(folder_ + "ROVava.cer");
  ASSERT_TRUE(rootCert);
  EXPECT_EQ(Subject(rootCert.get()), "/CN=ROVava Root Certificate");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(rootCert.get()), X509_get_issuer_name(rootCert.get())), 0);
  EXPECT_EQ(X509_verify(rootCert.get(), X509_get0_pubkey(rootCert.get())), 1);
  EXPECT_EQ(X509_get_signature_nid(rootCert.get()), NID_sha1WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(rootCert.get())), 1024);
  EXPECT_EQ(X509_get_version(rootCert.get()), X509_VERSION_3);
  EXPECT_TRUE(HasCodeSigning(rootCert.get()));
  EXPECT_EQ(X509_check_ca(rootCert.get()), 1);

  // Its key file: private from the start, readable by OpenSSL, the certificate's key.
  struct stat st {};
  ASSERT_EQ(stat((folder_ + "ROVava.pvk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto rootKey = ReadPvk(folder_ + "ROVava.pvk");
  ASSERT_TRUE(rootKey);
  EXPECT_EQ(X509_check_private_key(rootCert.get(), rootKey.get()), 1);
  EXPECT_EQ(Listing(work_.path()), (std::set<std::string>{folder_ + "ROVava.cer", folder_ + "ROVava.pvk"}));

  // Installed in the local machine's "Root", found whatever the name's case.
  const std::string thumbprint =
      crypto::Certificate::FromDer(testsupport::ReadFileBytes(folder_ + "ROVava.cer")).Sha1Thumbprint();
  EXPECT_TRUE(crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"root")->Find(thumbprint));

  // The user certificate: in the current user's "My", issued by the root, strictly valid.
  auto mine = WithSubject(crypto::Location::CurrentUser, u"My", "/CN=ROVava User Certificate");
  ASSERT_EQ(mine.size(), 1u);
  const crypto::X509Ptr userCopy = CopyX509(mine[0]);
  X509* userCert = userCopy.get();
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(userCert), X509_get_subject_name(rootCert.get())), 0);
  EXPECT_EQ(X509_get_signature_nid(userCert), NID_sha1WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(userCert)), 2048);
  EXPECT_TRUE(HasCodeSigning(userCert));
  EXPECT_EQ(X509_check_ca(userCert), 0);
  EXPECT_EQ(VerifyStrict(userCert, rootCert.get()), 0)
      << X509_verify_cert_error_string(VerifyStrict(userCert, rootCert.get()));

  // Its private key sits in a key container that the certificate links, exportable (-pe).
  const auto& link = mine[0].Properties().keyProvInfo;
  ASSERT_TRUE(link);
  auto container = crypto::KeyContainer::Open(link->containerName);
  EXPECT_TRUE(container.IsExportable(link->keySpec));
  EXPECT_EQ(EVP_PKEY_eq(container.PublicKey(link->keySpec).get(), X509_get0_pubkey(userCert)), 1);
  // Both certificates carry their key exactly as OpenSSL encodes it (rsaEncryption, NULL
  // parameters, the two numbers).
  for (X509* cert : {rootCert.get(), userCert})
    EXPECT_EQ(crypto::ToDer(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(cert)),
              crypto::ToDer(i2d_PUBKEY, X509_get0_pubkey(cert)));
  EXPECT_EQ(crypto::ToDer(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(userCert)),
            crypto::ToDer(i2d_PUBKEY, container.PublicKey(link->keySpec).get()));
}

TEST_F(MakeCert, AKeyIsExportableOnlyWhenAskedFor) {
  ASSERT_EQ(RunCommandLine(kTool, RootCommand("R", folder_, "Root")).output, "Succeeded\n");
  const std::string issued = " -n \"CN=Locked\" -ss My -iv \"" + folder_ + "R.pvk\" -ic \"" + folder_ + "R.cer\"";
  ASSERT_EQ(RunCommandLine(kTool, issued).output, "Succeeded\n");
  auto mine = WithSubject(crypto::Location::CurrentUser, u"My", "/CN=Locked");
  ASSERT_EQ(mine.size(), 1u);
  const auto& link = mine[0].Properties().keyProvInfo;
  ASSERT_TRUE(link);
  EXPECT_FALSE(crypto::KeyContainer::Open(link->containerName).IsExportable(link->keySpec));
}

TEST_F(MakeCert, SignatureAlgorithmsAreHonoured) {
  const struct {
    const char* name;
    int nid;
  } cases[] = {{"md5", NID_md5WithRSAEncryption},       {"SHA1", NID_sha1WithRSAEncryption},
               {"sha256", NID_sha256WithRSAEncryption}, {"sha384", NID_sha384WithRSAEncryption},
               {"sha512", NID_sha512WithRSAEncryption}};
  for (const auto& c : cases) {
    const std::string file = folder_ + c.name + ".cer";
    const auto run = RunCommandLine(kTool, std::string(" -r -len 1024 -n CN=x -a ") + c.name + " \"" + file + "\"");
    ASSERT_EQ(run.output, "Succeeded\n") << c.name;
    auto cert = testsupport::ReadDerFile(file);
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_get_signature_nid(cert.get()), c.nid) << c.name;
  }
  // Without -a: sha256, a 2048-bit key, valid to the end of 2039, 16-byte positive serial.
  ASSERT_EQ(RunCommandLine(kTool, " -r -n CN=x \"" + folder_ + "plain.cer\"").output, "Succeeded\n");
  auto cert = testsupport::ReadDerFile(folder_ + "plain.cer");
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(cert.get())), 2048);
  std::tm end{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &end), 1);
  EXPECT_EQ(timegm(&end), 2208988799);  // 12/31/2039 23:59:59 GMT
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
  EXPECT_EQ(ASN1_STRING_length(serial), 16);
  EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);

  // The last day a certificate can name, and the shortest key for the longest digest.
  ASSERT_EQ(RunCommandLine(kTool, " -r -e 12/31/9999 -a sha512 -len 752 -n CN=x \"" + folder_ + "last.cer\"").output,
            "Succeeded\n");
  auto last = testsupport::ReadDerFile(folder_ + "last.cer");
  ASSERT_TRUE(last);
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(last.get()), &end), 1);
  EXPECT_EQ(timegm(&end), 253402300799);  // 12/31/9999 23:59:59 GMT
}

TEST_F(MakeCert, ValiditySerialKeyContainerAndAuthorityOptions) {
  // An authority issued by a root, a leaf issued by it, with a named exchange key container.
  ASSERT_EQ(RunCommandLine(kTool, " -r -b 01/01/2024 -n CN=R -sv \"" + folder_ + "R.pvk\" \"" + folder_ + "R.cer\"").output,
            "Succeeded\n");
  const std::string ca = " -cy authority -h 0 -# 4242 -b 01/15/2024 -m 24 -sv \"" + folder_ + "ca.pvk\" -iv \"" +
                         folder_ + "R.pvk\" -ic \"" + folder_ + "R.cer\" -n \"CN=Sub CA,O=\\\"Q, Inc\\\"\" \"" +
                         folder_ + "ca.cer\"";
  ASSERT_EQ(RunCommandLine(kTool, ca).output, "Succeeded\n");
  const std::string leaf = " -sk Mine -sky exchange -e 12/31/2025 -b 02/01/2024 -ss Mine -iv \"" + folder_ +
                           "ca.pvk\" -ic \"" + folder_ + "ca.cer\" -n CN=leaf \"" + folder_ + "leaf.cer\"";
  ASSERT_EQ(RunCommandLine(kTool, leaf).output, "Succeeded\n");

  auto root = testsupport::ReadDerFile(folder_ + "R.cer"), sub = testsupport::ReadDerFile(folder_ + "ca.cer"), end = testsupport::ReadDerFile(folder_ + "leaf.cer");
  ASSERT_TRUE(root && sub && end);
  EXPECT_EQ(Subject(sub.get()), "/CN=Sub CA/O=Q, Inc");
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(sub.get())), 4242);
  std::tm tm{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(sub.get()), &tm), 1);
  EXPECT_EQ(timegm(&tm), 1705276800);  // 01/15/2024 00:00:00 GMT
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(sub.get()), &tm), 1);
  EXPECT_EQ(timegm(&tm), 1768435200);  // 24 months on
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(end.get()), &tm), 1);
  EXPECT_EQ(timegm(&tm), 1767225599);  // 12/31/2025 23:59:59 GMT
  EXPECT_EQ(X509_check_ca(sub.get()), 1);
  EXPECT_EQ(X509_get_pathlen(sub.get()), 0);
  EXPECT_TRUE(X509_get_key_usage(end.get()) & KU_KEY_ENCIPHERMENT);

  // The chain verifies strictly, checked at a time inside both validity periods.
  crypto::X509StorePtr store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), root.get());
  crypto::X509ListPtr chain(sk_X509_new_null());
  sk_X509_push(chain.get(), sub.get());
  crypto::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  X509_STORE_CTX_init(ctx.get(), store.get(), end.get(), chain.get());
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_X509_STRICT);
  X509_STORE_CTX_set_time(ctx.get(), 0, 1718000000);  // June 2024
  EXPECT_EQ(X509_verify_cert(ctx.get()), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));

  // The named container holds the exchange key, not exportable, and the store links it.
  auto container = crypto::KeyContainer::Open(u"Mine");
  EXPECT_TRUE(container.HasKey(crypto::KeySpec::Exchange));
  EXPECT_FALSE(container.IsExportable(crypto::KeySpec::Exchange));
  EXPECT_EQ(EVP_PKEY_eq(container.PublicKey(crypto::KeySpec::Exchange).get(), X509_get0_pubkey(end.get())), 1);
  auto installed = WithSubject(crypto::Location::CurrentUser, u"mine", "/CN=leaf");
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0].Properties().keyProvInfo,
            (crypto::KeyProvInfo{u"Mine", crypto::PROV_RSA_FULL, crypto::KeySpec::Exchange}));

  // A second run with the same container and -sv key file uses the keys that are there.
  const auto caKeyBefore = testsupport::ReadFileBytes(folder_ + "ca.pvk");
  ASSERT_EQ(RunCommandLine(kTool, " -r -sv \"" + folder_ + "ca.pvk\" -len 4096 -n CN=again \"" + folder_ + "again.cer\"").output,
            "Succeeded\n");
  EXPECT_EQ(testsupport::ReadFileBytes(folder_ + "ca.pvk"), caKeyBefore);
  auto again = testsupport::ReadDerFile(folder_ + "again.cer");
  ASSERT_TRUE(again);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(again.get()), X509_get0_pubkey(sub.get())), 1);
  ASSERT_EQ(RunCommandLine(kTool, " -r -sk Mine -sky 1 -n CN=self \"" + folder_ + "self.cer\"").output, "Succeeded\n");
  auto self = testsupport::ReadDerFile(folder_ + "self.cer");
  ASSERT_TRUE(self);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(self.get()), X509_get0_pubkey(end.get())), 1);
  EXPECT_EQ(X509_verify(self.get(), X509_get0_pubkey(self.get())), 1);
}

TEST_F(MakeCert, UsageIsShownOnRequest) {
  for (const char* line : {" -?", " /!", " --help"}) {
    const auto run = RunCommandLine(kTool, line);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.rfind("Usage: pellivor-makecert", 0), 0u) << run.output;
    EXPECT_EQ(run.output.find("\nFailed\n"), std::string::npos);
  }
}

// A store that cannot take the certificate: the key container the run made for the new key is
// taken back, and so are the files.
TEST_F(MakeCert, AFailedInstallTakesBackItsKeyContainer) {
  std::ofstream(storeRoot_.path() / "user") << "a file where the stores' folder belongs";
  const auto run = RunCommandLine(kTool, " -r -n CN=x -ss My \"" + folder_ + "x.cer\"");
  ExpectFailureShape(run, "store that cannot be made");
  EXPECT_NE(run.output.find("Error: Cannot install the certificate in the current user's store \"My\""),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(crypto::KeyContainer::List().empty());
  EXPECT_TRUE(Listing(work_.path()).empty());
}

// -sk with -sv: the file's key goes into a new or empty container, but a key the container holds
// already is never replaced by another one, whether the file is there or would be made.
TEST_F(MakeCert, AContainersKeyIsNeverReplaced) {
  ASSERT_EQ(RunCommandLine(kTool, " -r -n CN=held -sk Held -ss My").output, "Succeeded\n");
  ASSERT_EQ(RunCommandLine(kTool, RootCommand("Other", folder_, "Root")).output, "Succeeded\n");
  const auto held = crypto::KeyContainer::Open(u"Held").PublicKey(crypto::KeySpec::Signature);
  const auto before = Listing(work_.path());
  for (const std::string& pvk : {folder_ + "Other.pvk", folder_ + "new.pvk"}) {
    const auto run = RunCommandLine(kTool, " -r -n CN=x -sk Held -sv \"" + pvk + "\" \"" + folder_ + "x.cer\"");
    ExpectFailureShape(run, pvk);
    EXPECT_NE(run.output.find("Error: The key container \"Held\" (-sk) already holds a signature key, and it is "
                              "not the key of the subject's key file (-sv) \"" + pvk + "\""),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Listing(work_.path()), before) << pvk;
    EXPECT_EQ(EVP_PKEY_eq(crypto::KeyContainer::Open(u"Held").PublicKey(crypto::KeySpec::Signature).get(), held.get()), 1)
        << pvk;
  }
  // The file's key into a new container, and again into the container that now holds it.
  for (int run = 0; run < 2; ++run)
    ASSERT_EQ(RunCommandLine(kTool, " -r -n CN=y -sk Fresh -sv \"" + folder_ + "Other.pvk\" -ss My").output, "Succeeded\n");
  auto other = testsupport::ReadDerFile(folder_ + "Other.cer");
  ASSERT_TRUE(other);
  EXPECT_EQ(EVP_PKEY_eq(crypto::KeyContainer::Open(u"Fresh").PublicKey(crypto::KeySpec::Signature).get(),
                        X509_get0_pubkey(other.get())),
            1);
}

// Each fault a user can make, the line the tool must print for it, and nothing left behind.
TEST_F(MakeCert, BadInvocationsSayWhatIsWrong) {
  ASSERT_EQ(RunCommandLine(kTool, RootCommand("A", folder_, "Root")).output, "Succeeded\n");
  ASSERT_EQ(RunCommandLine(kTool, RootCommand("B", folder_, "Root")).output, "Succeeded\n");
  ASSERT_EQ(RunCommandLine(kTool, " -r -len 512 -a sha1 -n CN=small -sv \"" + folder_ + "small.pvk\" \"" + folder_ +
                                       "small.cer\"").output,
            "Succeeded\n");
  ASSERT_EQ(RunCommandLine(kTool, " -n CN=leaf -sv \"" + folder_ + "leaf.pvk\" -iv \"" + folder_ + "A.pvk\" -ic \"" +
                               folder_ + "A.cer\" \"" + folder_ + "leaf.cer\"")
                .output,
            "Succeeded\n");
  std::ofstream(folder_ + "junk.pvk") << "not a key";
  {
    std::ifstream root(folder_ + "A.cer", std::ios::binary);
    std::ofstream(folder_ + "trailing.cer", std::ios::binary) << root.rdbuf() << "x";
  }
  const std::string out = "\"" + folder_ + "out.cer\"";
  const std::string f = folder_;
  const std::string hostileName = "CN=\x01\x1b[31m\xff\xfe\n" + std::string(5000, 'x');

  const struct Case {
    std::string what, commandLine, line;
  } cases[] = {
      {"no options", " ", "Error: No options given"},
      {"unknown option", " -r -frob " + out, "Error: Unknown option \"-frob\""},
      {"missing value at the end", " -r " + out + " -n", "Error: Option -n needs a value"},
      {"missing value before an option", " -r -ss -len 1024 " + out, "Error: Option -ss needs a value"},
      {"option given twice", " -r -n CN=a -n CN=b " + out, "Error: Option -n is given more than once"},
      {"two positional arguments", " -r " + out + " \"" + f + "other.cer\"", "Error: More than one output certificate file"},
      {"a store name of two words", RootCommand("C", f, "Trusted Root"),
       "Error: More than one output certificate file given (\"" + f + "C.cer\", \"Root\")"},
      {"issuer key file missing", UserCommand("Missing", f, "My"),
       "Error: Cannot read the issuer's key file (-iv) \"" + f + "Missing.pvk\": it does not exist"},
      {"issuer certificate missing", " -n CN=x -ss My -iv \"" + f + "A.pvk\" -ic \"" + f + "none.cer\"",
       "Error: Cannot read the issuer's certificate file (-ic) \"" + f + "none.cer\": it does not exist"},
      {"issuer files that do not match", " -n CN=x -ss My -iv \"" + f + "A.pvk\" -ic \"" + f + "B.cer\"",
       "Error: The issuer's key file \"" + f + "A.pvk\" does not match the issuer's certificate \"" + f + "B.cer\""},
      {"issuer that is no authority", " -n CN=x -ss My -iv \"" + f + "leaf.pvk\" -ic \"" + f + "leaf.cer\"",
       "is no certificate authority"},
      {"issuer key file that is no PVK", " -n CN=x -ss My -iv \"" + f + "junk.pvk\" -ic \"" + f + "A.cer\"",
       "it is no PVK private key file"},
      {"issuer certificate that is no certificate", " -n CN=x -ss My -iv \"" + f + "A.pvk\" -ic \"" + f + "A.pvk\"",
       "it holds no certificate"},
      {"issuer certificate with bytes after it", " -n CN=x -ss My -iv \"" + f + "A.pvk\" -ic \"" + f + "trailing.cer\"",
       "it holds no certificate (neither DER nor PEM)"},
      {"-iv without -ic", " -n CN=x -ss My -iv \"" + f + "A.pvk\"", "-ic, the issuer's certificate, is missing"},
      {"-r with an issuer", " -r -iv \"" + f + "A.pvk\" -ic \"" + f + "A.cer\" " + out, "cannot go with -iv or -ic"},
      {"no issuer at all", " -n CN=x " + out, "Error: No issuer given: give -r for a self-signed certificate"},
      {"nothing receives the certificate", " -r -n CN=x", "Error: Nothing would receive the certificate"},
      {"a date that is no date", " -r -b 13/45/2020 " + out, "Error: Bad date \"13/45/2020\" for -b"},
      {"a date in the wrong order", " -r -b 01/02/2030 -e 01/01/2030 " + out, "before it begins"},
      {"-m with -e", " -r -m 12 -e 01/01/2030 " + out, "-m and -e both give the end"},
      {"an end after 9999", " -r -b 06/01/9999 -m 12 " + out,
       "Error: The validity period would end on 06/01/10000 00:00:00 GMT, after 12/31/9999"},
      {"a digest too big for a new key", " -r -a sha512 -len 512 " + out,
       "Error: Cannot sign with sha512: the new key (-len 512) has 512 bits, and a sha512 signature needs an RSA "
       "key of at least 752 bits; with this key use -a md5, sha1 or sha256, or give a longer key"},
      {"a digest too big for the issuer's key", " -n CN=x -a sha384 -ss My -iv \"" + f + "small.pvk\" -ic \"" + f +
       "small.cer\"",
       "Error: Cannot sign with sha384: the issuer's key (-iv \"" + f + "small.pvk\") has 512 bits"},
      {"unknown algorithm", " -r -a sha3 " + out, "Error: Unknown signature algorithm \"sha3\""},
      {"unknown store location", " -r -ss My -sr Elsewhere " + out, "Error: Unknown store location \"Elsewhere\""},
      {"bad key length", " -r -len 100 " + out, "Error: Bad key length \"100\""},
      {"bad key type", " -r -sky both " + out, "Error: Unknown key type \"both\""},
      {"bad serial number", " -r -# 0 " + out, "Error: Bad serial number \"0\""},
      {"bad certificate type", " -r -cy middle " + out, "Error: Unknown certificate type \"middle\""},
      {"bad EKU", " -r -eku 1.3.6.1.5.5.7.3.3,codeSigning " + out, "Error: Bad enhanced key usage \"codeSigning\""},
      {"bad subject name", " -r -n ROVava " + out, "Error: Bad subject name (-n) \"ROVava\""},
      {"a name with control characters and bytes that are no UTF-8", " -r -n \"" + hostileName + "\" " + out,
       "Error: Bad subject name (-n) \"CN=\\x01\\x1B[31m\\xFF\\xFE\\x0Axxx"},
      {"an unknown option of hostile bytes", " -\x7f\xc3\x28 " + out, "Error: Unknown option \"-\\x7F\\xC3(\""},
      {"a very long name", " -r -n \"CN=" + std::string(100000, 'y') + "\" " + out, "...\": the value"},
      {"an output file in a folder that is not there", " -r -n CN=x \"" + f + "no/such/out.cer\"",
       "Error: Cannot write the output certificate file \"" + f + "no/such/out.cer\": No such file or directory"},
      {"an output file that is a folder", " -r -n CN=x \"" + f + "\"", "it is a folder"},
      {"a key file that is a folder", " -r -n CN=x -sv \"" + f + "\" " + out, "Error: Cannot read the subject's key file (-sv)"},
  };
  const auto before = Listing(work_.path());
  for (const auto& c : cases) {
    const auto run = RunCommandLine(kTool, c.commandLine);
    ExpectFailureShape(run, c.what);
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.what << " printed:\n" << run.output.substr(0, 2000);
    EXPECT_EQ(Listing(work_.path()), before) << c.what;
  }
  // The store named in two words received nothing either.
  EXPECT_TRUE(WithSubject(crypto::Location::LocalMachine, u"Trusted", "/CN=C Root Certificate").empty());
}

// What a folder holds, byte for byte: each name with its file's bytes or its link's target.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string& held = files[entry.path().string()];
    if (entry.is_symlink()) held = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file()) held = testsupport::ReadFile(entry.path());
    else held = "folder";
  }
  return files;
}

// The output certificate file is never one of the run's other files, whatever name it is given.
TEST_F(MakeCert, NeverWritesOverItsOwnInputs) {
  const std::string f = folder_;
  ASSERT_EQ(RunCommandLine(kTool, RootCommand("root", f, "Root")).output, "Succeeded\n");
  fs::create_directory(f + "sub");
  fs::create_hard_link(f + "root.cer", f + "hard.cer");
  fs::create_symlink("root.pvk", f + "link.pvk");
  const std::string issuer = " -n CN=child -iv \"" + f + "root.pvk\" -ic \"" + f + "root.cer\" ";
  const std::string ivFile = "and the issuer's key file (-iv) \"" + f + "root.pvk\" are the same file";
  const std::string icFile = "and the issuer's certificate file (-ic) \"" + f + "root.cer\" are the same file";
  const struct {
    const char* what;
    std::string commandLine, line;
  } cases[] = {
      {"the issuer's key file", issuer + "\"" + f + "root.pvk\"",
       "Error: The output certificate file \"" + f + "root.pvk\" " + ivFile +
           ", and the certificate would be written over it; give the output certificate file another name"},
      {"the issuer's certificate file", issuer + "\"" + f + "root.cer\"", "file \"" + f + "root.cer\" " + icFile},
      {"another spelling", issuer + "\"" + f + "sub/.././root.cer\"", "file \"" + f + "sub/.././root.cer\" " + icFile},
      {"a hard link", issuer + "\"" + f + "hard.cer\"", "file \"" + f + "hard.cer\" " + icFile},
      {"a symbolic link", issuer + "\"" + f + "link.pvk\"", "file \"" + f + "link.pvk\" " + ivFile},
      {"the subject's key file", " -r -n CN=x -sv \"" + f + "root.pvk\" \"" + f + "sub/../root.pvk\"",
       "and the subject's key file (-sv) \"" + f + "root.pvk\" are the same file, and the certificate would be "
       "written over it"},
      {"a key file not there yet", " -r -n CN=x -sv \"" + f + "new.pvk\" \"" + f + "sub/../new.pvk\"",
       "Error: The output certificate file \"" + f + "sub/../new.pvk\" and the subject's key file (-sv) \"" + f +
           "new.pvk\" are the same file, and the new key and the certificate would both be written to it"},
      {"a key file not there yet, relative", " -r -n CN=x -sv same.y ./same.y",
       "Error: The output certificate file \"./same.y\" and the subject's key file (-sv) \"same.y\" are the same "
       "file, and the new key and the certificate would both be written to it"},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(work_.path());
  const auto before = Snapshot(work_.path());
  for (const auto& c : cases) {
    const auto run = RunCommandLine(kTool, c.commandLine);
    ExpectFailureShape(run, c.what);
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.what << " printed:\n" << run.output;
    EXPECT_EQ(Snapshot(work_.path()), before) << c.what;
  }
  fs::current_path(cwd);
  // Files that only look alike are not refused.
  ASSERT_EQ(RunCommandLine(kTool, issuer + "\"" + f + "sub/root.cer\"").output, "Succeeded\n");
  ASSERT_EQ(RunCommandLine(kTool, " -r -n CN=x -sv \"" + f + "a.pvk\" \"" + f + "sub/a.pvk\"").output, "Succeeded\n");
}

// Installing into the local machine's store is for administrators: as anyone else the run says
// so, and takes back the files it had written.
TEST_F(MakeCert, TheLocalMachineStoreNeedsAdministratorRights) {
  std::optional<uid_t> asUser;
  if (geteuid() == 0) {
    asUser = 65534;  // nobody: the store root stays root's, the work folder is open to all
    fs::permissions(storeRoot_.path(), fs::perms(0755));
    fs::permissions(work_.path(), fs::perms(0777));
    fs::create_directories(storeRoot_.path() / "machine");
    fs::permissions(storeRoot_.path() / "machine", fs::perms(0755));
  } else {
    fs::create_directories(storeRoot_.path() / "machine");
    fs::permissions(storeRoot_.path() / "machine", fs::perms(0555));
  }
  const std::string line = RootCommand("ROVava", folder_, "Root");
  const ToolRun run = asUser ? testsupport::RunCommandLineAs(*asUser, kTool, line) : RunCommandLine(kTool, line);
  ExpectFailureShape(run, "machine store");
  EXPECT_NE(run.output.find("Error: Cannot install the certificate in the local machine's store \"Root\": this "
                            "needs administrator rights"),
            std::string::npos)
      << run.output;
  // It says how to do it as root, in words for the window's reader as much as the command line's.
  EXPECT_NE(run.output.find("start the program as root, with sudo -E in front of its command (for example "
                            "sudo -E pellivor)"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(Listing(work_.path()).empty());
}

// Run through sudo, the tool becomes the invoking user: what it writes in their folder is theirs
// from its creation, the key file private to them; a folder they may not write to gets nothing.
// (PELLIVOR_STORE_ROOT, which the user's side takes as the user's, holds even the machine's
// stores here: the user's own.)
TEST_F(MakeCert, UnderSudoTheFilesInTheUsersFolderAreTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand in for sudo";
  const uid_t user = 65534;
  ASSERT_EQ(::chown(work_.path().c_str(), user, user), 0);
  for (const char* location : {"nssdb", "machine", "user", "keys", "system-trust"}) {
    ASSERT_TRUE(fs::create_directory(storeRoot_.path() / location));
    ASSERT_EQ(::chown((storeRoot_.path() / location).c_str(), user, user), 0);
  }
  ASSERT_EQ(::chmod(storeRoot_.path().c_str(), 0711), 0);
  setenv("SUDO_UID", "65534", 1);
  setenv("SUDO_GID", "65534", 1);
  const ToolRun root = RunCommandLine(kTool, RootCommand("ROVava", folder_, "Root"));
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  ASSERT_EQ(root.output, "Succeeded\n");
  for (const char* name : {"ROVava.pvk", "ROVava.cer"}) {
    struct stat info {};
    ASSERT_EQ(::stat((work_.path() / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_uid, user) << name;
    EXPECT_EQ(info.st_gid, user) << name;
  }
  struct stat key {};
  ::stat((work_.path() / "ROVava.pvk").c_str(), &key);
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  testsupport::TempDir rootsFolder;
  ASSERT_EQ(::chmod(rootsFolder.path().c_str(), 0755), 0);
  setenv("SUDO_UID", "65534", 1);
  const ToolRun other = RunCommandLine(kTool, RootCommand("ROVava", rootsFolder.path().string() + "/", "Root"));
  unsetenv("SUDO_UID");
  EXPECT_NE(other.output.find("Error: Cannot write the subject's key file (-sv) "), std::string::npos)
      << other.output;
  EXPECT_NE(other.output.find("Permission denied"), std::string::npos) << other.output;
  EXPECT_TRUE(fs::is_empty(rootsFolder.path()));
}

// Two runs that fill one key container at once: each certificate installed names the key the
// container holds, or a run fails with an "Error: " line; never two keys for one container.
TEST_F(MakeCert, TwoRunsOnOneContainerEndWithMatchingKeys) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string box = "box" + std::to_string(round);
    ToolRun runs[2];
    std::thread a([&] { runs[0] = RunCommandLine(kTool, " -n \"CN=A " + box + "\" -r -sk " + box + " -ss My -len 1024"); });
    std::thread b([&] { runs[1] = RunCommandLine(kTool, " -n \"CN=B " + box + "\" -r -sk " + box + " -ss My -len 1024"); });
    a.join();
    b.join();
    int succeeded = 0;
    for (const ToolRun& run : runs) {
      if (run.output == "Succeeded\n") {
        ++succeeded;
      } else {
        ExpectFailureShape(run, box);
      }
    }
    EXPECT_GE(succeeded, 1);
    const crypto::EvpPkeyPtr held =
        crypto::KeyContainer::Open(kernel::FromUtf8(box)).PublicKey(crypto::KeySpec::Signature);
    int linked = 0;
    for (const auto& certificate : crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My")->Certificates()) {
      const auto& info = certificate.Properties().keyProvInfo;
      if (!info || info->containerName != kernel::FromUtf8(box)) continue;
      ++linked;
      EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(X509Of(certificate)), held.get()), 1) << Subject(X509Of(certificate));
    }
    EXPECT_EQ(linked, succeeded);
  }
}

// Runs into "My" at once, each with stores of its own, all mirroring into one NSS database that
// is new in every round (each store root's "nssdb" is a link to it): every run succeeds and NSS's
// own tool lists every key. The keys are made first, so that the runs reach the database
// together rather than after key generations of different lengths. Two runs that both find the
// database new collide in only a few rounds in a hundred, hence a dozen runs and fifty rounds.
TEST_F(MakeCert, RunsAtOnceShareOneNewNssDatabase) {
  constexpr int kRuns = 12;
  constexpr int kRounds = 50;
  std::vector<std::unique_ptr<testsupport::TempDir>> roots;
  for (int i = 0; i < kRuns; ++i) roots.push_back(std::make_unique<testsupport::TempDir>());
  auto inParallel = [&](const std::function<std::vector<std::string>(int)>& words) {
    std::vector<ToolRun> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
      std::vector<std::string> argv{"/usr/bin/env", "PELLIVOR_STORE_ROOT=" + roots[i]->path().string(), kTool};
      for (std::string& word : words(i)) argv.push_back(std::move(word));
      threads.emplace_back([&runs, i, argv] { runs[i] = testsupport::RunProgram(argv); });
    }
    for (auto& thread : threads) thread.join();
    return runs;
  };
  for (const ToolRun& run : inParallel([](int i) {
         return std::vector<std::string>{"-pe", "-r", "-n", "CN=Key " + std::to_string(i), "-sk", "k", "-ss", "Other",
                                         "-len", "1024"};
       }))
    ASSERT_EQ(run.output, "Succeeded\n");

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const fs::path db = work_ / ("db" + std::to_string(round));
    ASSERT_TRUE(fs::create_directory(db));
    for (const auto& root : roots) {
      fs::remove(root->path() / "nssdb");
      fs::create_symlink(db, root->path() / "nssdb");
    }
    const std::string name = "R" + std::to_string(round) + " U";
    const std::vector<ToolRun> runs = inParallel([&](int i) {
      return std::vector<std::string>{"-pe", "-r", "-n", "CN=" + name + std::to_string(i), "-sk", "k", "-ss", "My"};
    });
    for (const ToolRun& run : runs) ASSERT_EQ(run.output, "Succeeded\n");
    const ToolRun keys = testsupport::RunProgram({"certutil", "-K", "-d", "sql:" + db.string()});
    for (int i = 0; i < kRuns; ++i)
      ASSERT_NE(keys.output.find(name + std::to_string(i) + "\n"), std::string::npos) << keys.output;
  }
}

// Under sudo, the user swaps their store folder with a link to the machine's root store
// (renameat2 with RENAME_EXCHANGE) while the tool installs into their store again and again:
// nothing ever appears in the folder they may not write to.
TEST_F(MakeCert, UnderSudoASwappedStoreFolderLeadsNowhereTheUserMayNotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand in for sudo";
  constexpr uid_t kUser = 65534;
  const fs::path root = storeRoot_.path();
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  for (const char* location : {"user", "keys", "nssdb"}) {
    fs::create_directory(root / location);
    ASSERT_EQ(::chown((root / location).c_str(), kUser, kUser), 0);
  }
  const auto machineStore = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root");
  setenv("SUDO_UID", "65534", 1);
  setenv("SUDO_GID", "65534", 1);
  ASSERT_EQ(RunCommandLine(kTool, " -n \"CN=First\" -r -ss My -len 1024").output, "Succeeded\n");
  const std::set<std::string> machineBefore = Listing(root / "machine");

  const std::string store = (root / "user" / "my").string();
  const std::string link = (root / "user" / ".swap").string();
  const std::string target = machineStore->Directory().string();
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(1);
    if (::symlink(target.c_str(), link.c_str()) != 0) _exit(2);
    const time_t end = time(nullptr) + 60;  // bounded, should the test end without killing it
    while (time(nullptr) < end) ::renameat2(AT_FDCWD, store.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    _exit(0);
  }
  int succeeded = 0;
  for (int run = 0; run < 12; ++run) {
    const ToolRun result = RunCommandLine(kTool, " -n \"CN=Swap " + std::to_string(run) + "\" -r -ss My -len 1024");
    if (result.output == "Succeeded\n") ++succeeded;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  EXPECT_EQ(Listing(root / "machine"), machineBefore);
  for (const auto& entry : fs::recursive_directory_iterator(root / "machine")) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    EXPECT_EQ(st.st_uid, 0u) << entry.path();
  }
  RecordProperty("succeeded", succeeded);
}

}  // namespace

namespace {

// --json says what the run made, in a form a JSON parser reads: the certificate as the store
// holds it, its files, its key container and its store. The window's two command lines never
// carry it and go on printing "Succeeded".
TEST_F(MakeCert, JsonSaysWhatTheRunMade) {
  ASSERT_EQ(RunCommandLine(kTool, RootCommand("Said", folder_, "Root")).output, "Succeeded\n");
  const ToolRun run = RunCommandLine(kTool, UserCommand("Said", folder_, "My") + " --json \"" + folder_ + "user.cer\"");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto json = nlohmann::json::parse(run.output);
  const auto store = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My");
  const auto entries = store->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(json["thumbprint"], entries[0].Sha1Thumbprint());
  EXPECT_EQ(json["subject"], "CN=Said User Certificate");
  EXPECT_EQ(json["issuer"], "CN=Said Root Certificate");
  EXPECT_EQ(json["eku"], nlohmann::json::array({"1.3.6.1.5.5.7.3.3"}));
  EXPECT_EQ(json["signatureAlgorithm"], "sha1WithRSAEncryption");
  EXPECT_EQ(json["keyBits"], 2048);
  EXPECT_EQ(json["certificateFile"], folder_ + "user.cer");
  EXPECT_EQ(json["store"]["name"], "My");
  EXPECT_EQ(json["store"]["location"], "CurrentUser");
  EXPECT_EQ(json["key"]["exportable"], true);
  ASSERT_TRUE(entries[0].Properties().keyProvInfo);
  EXPECT_EQ(json["key"]["container"], kernel::ToUtf8(entries[0].Properties().keyProvInfo->containerName));
  const auto cert = testsupport::ReadDerFile(folder_ + "user.cer");
  ASSERT_TRUE(cert);
  EXPECT_EQ(json["thumbprint"], crypto::Certificate::FromDer(testsupport::Der(cert.get())).Sha1Thumbprint());
}

}  // namespace

namespace {

std::uint32_t Dword(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// A PVK file says the key's use: a signature key (the default) is key type 2 with the RSA
// signature algorithm in its key blob, an exchange key 1 with the exchange algorithm; either
// issues certificates, and so does a file written before, which named every key an exchange key.
TEST_F(MakeCert, PvkFilesSayTheKeysUseAndOldFilesStillIssue) {
  const struct {
    const char* sky;
    std::uint32_t keyType, algorithm;
  } cases[] = {{"", 2, 0x2400}, {" -sky signature", 2, 0x2400}, {" -sky exchange", 1, 0xA400}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sky);
    const std::string name = "k" + std::to_string(++n);
    ASSERT_EQ(RunCommandLine(kTool, " -r -n CN=" + name + c.sky + " -sv \"" + folder_ + name + ".pvk\" \"" + folder_ +
                                        name + ".cer\"")
                  .output,
              "Succeeded\n");
    const auto bytes = testsupport::ReadFileBytes(folder_ + name + ".pvk");
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(Dword(bytes, 8), c.keyType);
    EXPECT_EQ(Dword(bytes, 16), 0u);  // no salt: the blob follows the header
    EXPECT_EQ(Dword(bytes, 28), c.algorithm);
    EXPECT_TRUE(ReadPvk(folder_ + name + ".pvk"));
    EXPECT_EQ(RunCommandLine(kTool, " -n CN=leaf" + name + " -iv \"" + folder_ + name + ".pvk\" -ic \"" + folder_ +
                                        name + ".cer\" \"" + folder_ + name + "-leaf.cer\"")
                  .output,
              "Succeeded\n");
  }
  // A file as OpenSSL writes it, as this tool once did: an exchange key whatever its use.
  const crypto::EvpPkeyPtr key = ReadPvk(folder_ + "k1.pvk");
  ASSERT_TRUE(key);
  crypto::BioPtr bio(BIO_new_file((folder_ + "old.pvk").c_str(), "wb"));
  ASSERT_GT(i2b_PVK_bio(bio.get(), key.get(), 0, nullptr, nullptr), 0);
  bio.reset();
  EXPECT_EQ(Dword(testsupport::ReadFileBytes(folder_ + "old.pvk"), 8), 1u);
  EXPECT_EQ(RunCommandLine(kTool, " -n CN=fromOld -iv \"" + folder_ + "old.pvk\" -ic \"" + folder_ + "k1.cer\" \"" +
                                      folder_ + "old-leaf.cer\"")
                .output,
            "Succeeded\n");
}

}  // namespace
