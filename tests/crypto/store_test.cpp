// Certificates in a store: adding, replacing, finding, properties, removal, files that are not
// ours, and the store folder as an OpenSSL hashed directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using crypto::Location;
using testsupport::Der;
using testsupport::MakeCertificate;

// Every link <hash>.N names a certificate of that subject hash, numbered from 0 without gaps,
// and every certificate has its link.
void ExpectHashLinksComplete(const crypto::CertStore& store) {
  // The check runs both ways. The directory loop goes from each link to its certificate and
  // collects the numbers used per hash and the targets seen; the last two loops then look for gaps
  // and for certificates that have no link.
  std::map<std::string, std::set<int>> numbers;
  std::set<std::string> linked;
  for (const auto& entry : fs::directory_iterator(store.Directory())) {
    if (!entry.is_symlink()) continue;
    std::string name = entry.path().filename().string();
    // The shortest link name has ten characters: eight hash digits, the dot and one digit. Testing
    // the size first keeps name[8] in range, and symlinks of another shape are passed over.
    if (name.size() < 10 || name[8] != '.') continue;
    numbers[name.substr(0, 8)].insert(std::stoi(name.substr(9)));
    // read_symlink gives the target as the link stores it, relative to the store folder, so it is
    // joined to Directory() before the existence check. Its stem, the name without ".pem", is the
    // thumbprint for Find.
    fs::path target = fs::read_symlink(entry.path());
    // A failed ASSERT leaves only this helper, which must return void for that; the calling test
    // goes on.
    ASSERT_TRUE(fs::exists(store.Directory() / target)) << name << " -> " << target;
    auto found = store.Find(target.stem().string());
    ASSERT_TRUE(found) << name;
    char hash[16];
    // Zero padding matters: a hash of 0x1a2b has to appear in the link name as "00001a2b".
    std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(crypto::ForReading(X509Of(*found))));
    EXPECT_EQ(name.substr(0, 8), hash);
    EXPECT_TRUE(linked.insert(target.string()).second) << "linked twice: " << target;
  }
  // The set is sorted and free of duplicates, so the highest number plus one equals the size only
  // for an unbroken run from 0. {0,1,2} gives 3 and 3; {0,2} gives 3 against 2 and fails.
  for (const auto& [hash, ns] : numbers) EXPECT_EQ(*ns.rbegin() + 1, static_cast<int>(ns.size())) << hash;
  // A certificate without a link never shows up in the loop above, which starts from the links.
  for (const auto& c : store.Certificates()) EXPECT_TRUE(linked.count(c.Sha1Thumbprint() + ".pem"));
}

class StoreTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared and destroyed in reverse, so root_ must stay
  // above store_: it is in place when OpenSystem runs and goes only after the store object.
  testsupport::ScopedStoreRoot root_;
  std::unique_ptr<crypto::CertStore> store_ = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My");
};

TEST_F(StoreTest, AddFindReplaceRemove) {
  auto cert = MakeCertificate({.commonName = "Alpha"});
  auto added = store_->Add(Der(cert.get()), {u"first", std::nullopt});
  const std::string thumb = added.Sha1Thumbprint();
  EXPECT_TRUE(fs::is_regular_file(store_->Directory() / (thumb + ".pem")));
  EXPECT_EQ(store_->Find(thumb)->Der(), Der(cert.get()));
  // Thumbprints are looked up in either case.
  std::string lower = thumb;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_TRUE(store_->Find(lower));
  // Both kinds of miss, malformed text and a well-formed thumbprint that no certificate has, give
  // an empty result and no exception.
  EXPECT_FALSE(store_->Find("not a thumbprint"));
  EXPECT_FALSE(store_->Find(std::string(40, '0')));

  // The same certificate again replaces the first, with the new properties.
  auto again = store_->Add(Der(cert.get()), {u"second", std::nullopt});
  // Read back through the store, not from what Add returned. Equal DER means an equal thumbprint,
  // so the count stays at one.
  auto all = store_->Certificates();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Properties().friendlyName, u"second");

  EXPECT_TRUE(store_->Remove(thumb));
  // Removing what is already gone returns false, while SetProperties on a missing certificate
  // throws.
  EXPECT_FALSE(store_->Remove(thumb));
  EXPECT_TRUE(store_->Certificates().empty());
  EXPECT_FALSE(fs::exists(store_->Directory() / (thumb + ".props")));
  ExpectHashLinksComplete(*store_);
}

TEST_F(StoreTest, PropertiesSurviveAnyText) {
  auto cert = MakeCertificate({.commonName = "Props"});
  // Line breaks, '=' and backslashes have a meaning in the name=value lines of a .props file, so
  // they must be escaped and come back unchanged. The last case keeps a key link whose container
  // name is empty apart from having no key link.
  const std::vector<crypto::CertProperties> cases = {
      {},
      {u"plain", std::nullopt},
      {u"line\nbreak\r\ttab\\back=slash\x01\x7f \u00e9\U0001F510", std::nullopt},
      {u"", crypto::KeyProvInfo{u"container", crypto::PROV_RSA_FULL, crypto::KeySpec::Signature}},
      {u"both", crypto::KeyProvInfo{u"odd\nname=\\x", 1, crypto::KeySpec::Exchange}},
      {u"empty container", crypto::KeyProvInfo{u"", 1, crypto::KeySpec::Exchange}},
  };
  // One certificate takes all the cases in turn, so each SetProperties must replace the whole set:
  // a friendly name left over from the third case would show in the fourth, which has none.
  const std::string thumb = store_->Add(Der(cert.get())).Sha1Thumbprint();
  for (const auto& properties : cases) {
    store_->SetProperties(thumb, properties);
    EXPECT_EQ(store_->Find(thumb)->Properties(), properties);
    // A second store object, opened under another case of the name, must read the same values, so
    // the check doesn't rest on what store_ may hold itself.
    EXPECT_EQ(crypto::CertStore::OpenSystem(Location::CurrentUser, u"MY")->Certificates().at(0).Properties(),
              properties);
    // Empty properties are stored as no file at all; the first case expects none.
    EXPECT_EQ(fs::exists(store_->Directory() / (thumb + ".props")), !(properties == crypto::CertProperties{}));
  }
  try {
    store_->SetProperties(std::string(40, 'A'), {u"x", std::nullopt});
    ADD_FAILURE() << "no error for a missing certificate";
  } catch (const crypto::Error& e) {
    EXPECT_EQ(e.code(), kernel::ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(StoreTest, NoCertificateBytesAreRejected) {
  auto der = Der(MakeCertificate({.commonName = "Good"}).get());
  std::vector<std::vector<std::uint8_t>> bad = {{}, {0x30, 0x03, 0x02, 0x01}, std::vector<std::uint8_t>(der.begin(), der.end() - 1)};
  // A parser that stops at the end of the certificate would accept this one, so Add must also
  // check that no bytes are left over.
  auto trailing = der;
  trailing.push_back(0);
  bad.push_back(trailing);
  for (const auto& bytes : bad) {
    try {
      store_->Add(bytes);
      ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
    } catch (const crypto::Error& e) {
      EXPECT_EQ(e.code(), kernel::NTE_BAD_DATA);
    }
  }
  EXPECT_TRUE(store_->Certificates().empty());
}

TEST_F(StoreTest, ForeignAndTruncatedFilesAreSkipped) {
  auto good = MakeCertificate({.commonName = "Good"});
  const std::string thumb = store_->Add(Der(good.get()), {u"kept", std::nullopt}).Sha1Thumbprint();
  const fs::path dir = store_->Directory();
  // The serial and name differ from the good certificate's. Stored whole under the 'B' name it
  // parses, so only the mismatch between name and thumbprint can rule it out.
  const std::string pem = testsupport::Pem(MakeCertificate({.commonName = "Other", .serial = 7}).get());
  // Files that look like ours but are not, and files that are plainly foreign.
  testsupport::WriteFile(dir / (std::string(40, 'A') + ".pem"), pem.substr(0, pem.size() / 2));
  testsupport::WriteFile(dir / (std::string(40, 'B') + ".pem"), pem);  // name does not match content
  testsupport::WriteFile(dir / (std::string(40, 'C') + ".pem"), "");
  testsupport::WriteFile(dir / (std::string(40, 'D') + ".pem"), std::string(5000, '\xff'));
  testsupport::WriteFile(dir / (std::string(40, 'E') + ".props"), "friendly_name=orphan\n");
  testsupport::WriteFile(dir / (thumb + ".props.bak"), "junk");
  testsupport::WriteFile(dir / "README", "hello");
  testsupport::WriteFile(dir / ".tmp-abcdef", pem.substr(0, 100));
  testsupport::WriteFile(dir / "12345678.0", "not a link");
  fs::create_directory(dir / (std::string(40, 'F') + ".pem"));
  fs::create_symlink("/etc/passwd", dir / (std::string(39, 'F') + "E.pem"));
  ASSERT_EQ(mkfifo((dir / (std::string(39, 'F') + "D.pem")).c_str(), 0600), 0);
  // A properties file cut short costs its broken line, never the certificate.
  testsupport::WriteFile(dir / (thumb + ".props"), "# PELLIVOR certificate properties\nfriendly_name=kept\nkey_container=bro\\");

  // The listing must also get past the directory, the link out of the folder and the FIFO. A plain
  // blocking open of the FIFO would wait for a writer that never comes, and the test would hang.
  auto all = store_->Certificates();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Sha1Thumbprint(), thumb);
  EXPECT_EQ(all[0].Properties().friendlyName, u"kept");
  // The key_container line ends in the middle of an escape. The key link is dropped whole, not
  // returned with half a name, while the line before it still counts.
  EXPECT_FALSE(all[0].Properties().keyProvInfo);
  EXPECT_FALSE(store_->Find(std::string(40, 'A')));
  EXPECT_FALSE(store_->Find(std::string(40, 'B')));
  // The store still takes changes.
  store_->Add(Der(MakeCertificate({.commonName = "Later"}).get()));
  EXPECT_EQ(store_->Certificates().size(), 2u);
}

TEST_F(StoreTest, HashLinksFollowAddsAndRemovals) {
  // Several certificates of one subject share a hash; removing one must not leave a gap.
  std::vector<std::string> thumbs;
  // Only the serial differs, so the five have different thumbprints but one subject hash, and
  // their links must be numbered 0 to 4.
  for (long serial = 1; serial <= 5; ++serial)
    thumbs.push_back(store_->Add(Der(MakeCertificate({.commonName = "Same", .serial = serial}).get())).Sha1Thumbprint());
  store_->Add(Der(MakeCertificate({.commonName = "Different"}).get()));
  ExpectHashLinksComplete(*store_);
  EXPECT_TRUE(store_->Remove(thumbs[1]));
  ExpectHashLinksComplete(*store_);
  // Certificates 2 and 3 are left after this, so the links of that hash must be back to 0 and 1.
  EXPECT_TRUE(store_->Remove(thumbs[0]));
  EXPECT_TRUE(store_->Remove(thumbs[4]));
  ExpectHashLinksComplete(*store_);
  // A stale link left by hand is mended by the next change of that subject.
  char hash[16];
  // thumbs[2] is still in the store, so the dereference is valid. Number 7 lies beyond the links
  // in use, and its target doesn't exist.
  std::snprintf(hash, sizeof hash, "%08lx.7", X509_subject_name_hash(crypto::ForReading(X509Of(*store_->Find(thumbs[2])))));
  fs::create_symlink(std::string(40, '0') + ".pem", store_->Directory() / hash);
  store_->Add(Der(MakeCertificate({.commonName = "Same", .serial = 9}).get()));
  // is_symlink looks at the link itself, so false means that the link is gone, not just that its
  // target is missing.
  EXPECT_FALSE(fs::is_symlink(store_->Directory() / hash));
  ExpectHashLinksComplete(*store_);
}

TEST_F(StoreTest, OpenSslVerifiesAgainstTheStoreFolder) {
  crypto::EvpPkeyPtr leafKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
  auto root = MakeCertificate({.commonName = "Test Root", .ca = true});
  auto leaf = MakeCertificate({.commonName = "Test User", .serial = 2, .issuer = root.get(), .subjectKey = leafKey.get()});
  testsupport::TempDir files;
  const std::string leafFile = files / "leaf.pem";
  testsupport::WriteFile(leafFile, testsupport::Pem(leaf.get()));
  // Each call starts openssl afresh, so it sees the folder as it is at that moment.
  auto verify = [&] {
    const testsupport::ProgramRun run = testsupport::RunProgram(
        {"openssl", "verify", "-x509_strict", "-CApath", store_->Directory().string(), leafFile});
    return std::make_pair(run.exitCode, run.output);
  };
  // This failure shows that the later success comes from the store folder and not from a root
  // found elsewhere.
  EXPECT_NE(verify().first, 0) << "verified without its root";
  // An unrelated certificate of the same subject name shares the root's hash bucket.
  crypto::EvpPkeyPtr otherKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
  // OpenSSL tries <hash>.0, <hash>.1 and so on, and stops at the first number missing. With two
  // roots of one name it has to look past the wrong key, which works only while the numbers have
  // no gap.
  store_->Add(Der(MakeCertificate({.commonName = "Test Root", .serial = 5, .ca = true, .issuerKey = otherKey.get(),
                        .subjectKey = otherKey.get()}).get()));
  const std::string rootThumb = store_->Add(Der(root.get())).Sha1Thumbprint();
  auto [status, output] = verify();
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find(": OK"), std::string::npos) << output;
  // The unrelated root stays behind; its name matches the leaf's issuer, but its key doesn't fit
  // the signature.
  store_->Remove(rootThumb);
  EXPECT_NE(verify().first, 0) << "verified after its root was removed";
}

TEST_F(StoreTest, FilesAreReadableByAllInTheMachineStore) {
  // Under this mask a file created as 0644 would end up 0600 and a folder created as 0755 would
  // end up 0700, so the modes below hold only if the store makes up for the umask.
  mode_t old = umask(077);
  auto machine = crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root");
  const std::string thumb = machine->Add(Der(MakeCertificate({.commonName = "Public"}).get()), {u"f", std::nullopt}).Sha1Thumbprint();
  umask(old);
  // The mask drops the file type bits. If stat fails, the zeroed struct gives mode 0, which
  // matches none of the expected values.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(crypto::StoreLocationRoot(Location::LocalMachine)), 0755u);
  EXPECT_EQ(mode(machine->Directory()), 0755u);
  EXPECT_EQ(mode(machine->Directory() / (thumb + ".pem")), 0644u);
  EXPECT_EQ(mode(machine->Directory() / (thumb + ".props")), 0644u);
  // The current user's stores are the user's own.
  EXPECT_EQ(mode(crypto::StoreLocationRoot(Location::CurrentUser)), 0700u);
}

}  // namespace
