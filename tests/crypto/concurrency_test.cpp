// Several processes at one store: nothing lost, and a writer killed in the middle leaves
// nothing half-written behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using crypto::Location;

int CountPemFiles(const fs::path& dir) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".pem" && !entry.is_symlink()) ++n;
  return n;
}

// Every certificate file parses, and every hash link leads to one.
void ExpectStoreClean(const crypto::CertStore& store, std::size_t expected) {
  EXPECT_EQ(store.Certificates().size(), expected);
  EXPECT_EQ(CountPemFiles(store.Directory()), static_cast<int>(expected));
  std::set<std::string> linked;
  for (const auto& entry : fs::directory_iterator(store.Directory())) {
    if (!entry.is_symlink()) continue;
    auto target = fs::read_symlink(entry.path());
    EXPECT_TRUE(store.Find(target.stem().string())) << entry.path();
    linked.insert(target.string());
  }
  EXPECT_EQ(linked.size(), expected);
}

TEST(Concurrency, TwoProcessesAddingAtOnceLoseNothing) {
  testsupport::ScopedStoreRoot root;
  auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"Shared");
  testsupport::SharedKey();  // made before the fork, once
  constexpr int kEach = 200;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      try {
        auto mine = crypto::CertStore::OpenSystem(Location::CurrentUser, u"shared");
        for (int i = 0; i < kEach; ++i) {
          // Both write into the same subject-hash buckets as well as into the folder.
          auto cert = testsupport::MakeCertificate({.commonName = "Bucket " + std::to_string(i % 10),
                                       .serial = child * 100000L + i + 1});
          mine->Add(testsupport::Der(cert.get()), {u"child " + std::u16string(1, char16_t(u'0' + child)), std::nullopt});
        }
      } catch (...) {
        failures = 1;
      }
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectStoreClean(*store, 2 * kEach);
}

TEST(Concurrency, AWriterKilledMidwayLeavesNoTornFile) {
  testsupport::ScopedStoreRoot root;
  auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"Killed");
  testsupport::SharedKey();
  for (int round = 0; round < 3; ++round) {
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto mine = crypto::CertStore::OpenSystem(Location::CurrentUser, u"Killed");
      for (long i = 1;; ++i) {
        auto cert = testsupport::MakeCertificate({.commonName = "Victim " + std::to_string(i % 7), .serial = round * 1000000L + i});
        mine->Add(testsupport::Der(cert.get()), {u"name", crypto::KeyProvInfo{u"c", 1, crypto::KeySpec::Signature}});
      }
    }
    // Let it write a while, then kill it wherever it is.
    const int start = CountPemFiles(store->Directory());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CountPemFiles(store->Directory()) < start + 20 + round * 7 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Whatever it left: the certificates it finished, whole, each with its properties.
    const auto all = store->Certificates();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(CountPemFiles(store->Directory())));
    for (const auto& c : all) EXPECT_EQ(c.Properties().friendlyName, u"name");
  }
  // The store takes writes again (the lock died with its holder), and its links are mended.
  store->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "After"}).get()));
  for (long i = 0; i < 7; ++i)
    store->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Victim " + std::to_string(i), .serial = 99999999L - i}).get()));
  ExpectStoreClean(*store, store->Certificates().size());
}

}  // namespace
