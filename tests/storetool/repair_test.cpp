// What killed writers leave, and `pellivor-store check --repair` taking it away: real kills of
// real tool runs and writers, then nothing stale is left and every certificate still verifies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <list>
#include <optional>
#include <random>
#include <thread>

#include "features/trust/Pending.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/posix/stagedfile.h"
#include "platform/kernel/text.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using crypto::Location;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

testsupport::ProgramRun Store(std::vector<std::string> args) {
  args.insert(args.begin(), PELLIVOR_STORE_TOOL);
  return testsupport::RunProgram(args);
}

// Starts the tool on its own, its output thrown away.
kernel::Process StartTool(std::vector<std::string> args) {
  args.insert(args.begin(), MAKECERT_TOOL);
  return testsupport::StartQuietly(args);
}

int Wait(kernel::Process process) { return testsupport::ExitCodeOf(process.Wait()); }

// Everything under `top` that only an interrupted writer or lock holder leaves, and links that
// lead nowhere.
std::vector<std::string> Stale(const fs::path& top) {
  std::vector<std::string> stale;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".tmp-", 0) == 0 || name.rfind(".pellivor-", 0) == 0 || name.rfind(".makecert-", 0) == 0 ||
        name.rfind(".lock-", 0) == 0)
      stale.push_back(it->path().string());
    else if (it->is_symlink() && !fs::exists(it->path()))
      stale.push_back(it->path().string() + " (dangling)");
  }
  return stale;
}

// A self-signed certificate into "My" and a file; the key in a PVK file (odd rounds) or in a new
// key container (even rounds).
std::vector<std::string> Args(int round, const fs::path& out) {
  const std::string n = std::to_string(round);
  std::vector<std::string> args = {"-r", "-n", "CN=Round " + n, "-pe", "-len", "1024", "-ss", "My"};
  if (round % 2 == 1) args.insert(args.end(), {"-sv", (out / ("r" + n + ".pvk")).string()});
  args.push_back((out / ("r" + n + ".cer")).string());
  return args;
}

TEST(Repair, AfterKilledRunsNothingStaleIsLeftAndEveryCertificateVerifies) {
  testsupport::ScopedStoreRoot root;
  testsupport::TempDir out;
  crypto::CertStore::OpenSystem(Location::CurrentUser, u"My");

  // Real tool runs killed at random points of their run.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(StartTool(Args(0, out.path()))), 0);
  const auto runTime = std::chrono::steady_clock::now() - start;
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> when(0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
  for (int round = 1; round <= 24; ++round) {
    kernel::Process tool = StartTool(Args(round, out.path()));
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    kill(kernel::ProcessId(tool), SIGKILL);
    tool.Wait();
  }
  // The killed runs' files had no names yet: nothing of them is left.
  EXPECT_EQ(Stale(out.path()), std::vector<std::string>{});
  // Writers killed at known points: a staged file with a temporary name beside the tool's
  // output (as on a file system that cannot make unnamed files), a store folder half made.
  EXPECT_EQ(testsupport::InChild([&] {
              kernel::StageError error;
              kernel::StageOptions named;
              named.unnamed = false;
              auto staged = kernel::StagedFile::Stage(out / "half.cer", std::string(100, 'x'), named, error);
              if (error) return 1;
              raise(SIGKILL);
              return 2;
            }),
            128 + SIGKILL);
  EXPECT_EQ(testsupport::InChild([&] {
              crypto::detail::CreateDirectoryAtomic(crypto::StoreLocationRoot(Location::CurrentUser) / "half",
                                                    Location::CurrentUser,
                                                    [](const fs::path& tmp) {
                                                      testsupport::WriteFile(tmp / ".name", "half");
                                                      raise(SIGKILL);
                                                    });
              return 2;
            }),
            128 + SIGKILL);

  // And damage as a killed rehash leaves it: a link to nothing, a gap.
  const fs::path my = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My")->Directory();
  fs::create_symlink("0123456789ABCDEF0123456789ABCDEF01234567.pem", my / "deadbeef.0");
  for (const auto& entry : fs::directory_iterator(my))
    if (entry.is_symlink() && entry.path().extension() == ".0" && entry.path().filename() != "deadbeef.0") {
      fs::rename(entry.path(), fs::path(entry.path()).replace_extension(".1"));
      break;
    }

  auto found = Store({"check", out.path()});
  EXPECT_EQ(found.exitCode, 1) << found.output;
  EXPECT_TRUE(Has(found.output, "found: the folder")) << found.output;
  EXPECT_TRUE(Has(found.output, "the half-made folder")) << found.output;
  EXPECT_TRUE(Has(found.output, "the hash link deadbeef.0 points to")) << found.output;

  auto repaired = Store({"check", "--repair", out.path()});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
  auto again = Store({"check", out.path()});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.output, "No problems found\n");
  EXPECT_EQ(Stale(root.path()), std::vector<std::string>{});
  EXPECT_EQ(Stale(out.path()), std::vector<std::string>{});

  // What is left is whole: each certificate verifies through the store's hash links, and its
  // key container holds its key.
  auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My");
  std::vector<crypto::CertStore::SkippedEntry> skipped;
  const auto certificates = store->Certificates(&skipped);
  EXPECT_TRUE(skipped.empty());
  EXPECT_GE(certificates.size(), 1u);
  for (const auto& c : certificates) {
    const fs::path pem = store->Directory() / (c.Sha1Thumbprint() + ".pem");
    const auto verified = testsupport::RunProgram({"openssl", "verify", "-CApath", store->Directory(), pem});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    if (c.Properties().keyProvInfo) {
      EXPECT_TRUE(crypto::HasPrivateKey(c)) << c.Sha1Thumbprint();
    }
  }
  // A container with a key is linked; an empty one (a run killed before its key went in) holds
  // nothing, and check leaves it as it leaves the one the store browser makes.
  for (const auto& name : crypto::KeyContainer::List()) {
    const auto container = crypto::KeyContainer::Open(name);
    if (!container.HasKey(crypto::KeySpec::Signature) && !container.HasKey(crypto::KeySpec::Exchange)) continue;
    EXPECT_FALSE(crypto::CertificatesLinking(Location::CurrentUser, name).empty()) << kernel::ToUtf8(name);
  }
}

// A temporary that a live writer holds is never taken by check --repair, however old it is; one
// whose writer is gone is. The tool itself takes nothing it did not make: a file beside its
// output that looks like a temporary stays, through a run and through a run killed mid-write.
TEST(Repair, NeverTakesWhatALiveWriterHoldsAndTheToolNothingItDidNotMake) {
  testsupport::ScopedStoreRoot root;
  testsupport::TempDir out;
  kernel::StageError error;
  kernel::StageOptions named;
  named.unnamed = false;
  auto live = kernel::StagedFile::Stage(out / "live.cer", std::string("live"), named, error);
  ASSERT_FALSE(error);
  testsupport::WriteFile(out / ".makecert-Gone12", "left by a killed run");

  auto checked = Store({"check", "--repair", out.path()});
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  EXPECT_TRUE(Has(checked.output, "repaired: the folder")) << checked.output;
  EXPECT_FALSE(fs::exists(out / ".makecert-Gone12"));
  EXPECT_EQ(Stale(out.path()).size(), 1u);  // the live one
  ASSERT_TRUE(live.Commit(error)) << error.code.message();
  EXPECT_EQ(testsupport::ReadFile(out / "live.cer"), "live");
  EXPECT_EQ(Stale(out.path()), std::vector<std::string>{});

  const std::vector<std::string> foreign = {".tmp-abcdefghijkl", ".makecert-Gone34"};
  for (const auto& name : foreign) testsupport::WriteFile(out / name, "not the tool's");
  ASSERT_EQ(Wait(StartTool(Args(1, out.path()))), 0);
  // Killed for real in the middle of writing its key file: a file size limit makes the kernel
  // end it (SIGXFSZ) at its first write past 64 bytes.
  const std::vector<std::string> args = [&] {
    auto words = Args(3, out.path());
    words.insert(words.begin(), MAKECERT_TOOL);
    return words;
  }();
  EXPECT_EQ(testsupport::InChild([&] {
              const rlimit size{64, 64}, core{0, 0};
              ::setrlimit(RLIMIT_CORE, &core);
              ::setrlimit(RLIMIT_FSIZE, &size);
              std::vector<char*> argv;
              for (const auto& word : args) argv.push_back(const_cast<char*>(word.c_str()));
              argv.push_back(nullptr);
              const int null = ::open("/dev/null", O_WRONLY);
              ::dup2(null, 1);
              ::dup2(null, 2);
              ::execv(argv[0], argv.data());
              return 127;
            }),
            128 + SIGXFSZ);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".makecert-Gone34", ".tmp-abcdefghijkl", "live.cer", "r1.cer", "r1.pvk"}));
  for (const auto& name : foreign) EXPECT_EQ(testsupport::ReadFile(out / name), "not the tool's");
}

// A key container that a live run of the certificate tool is still filling is no leftover:
// check --repair leaves it while the run holds it, also when runs and repairs go on at once.
TEST(Repair, LeavesTheKeyContainerOfARunStillUnderWay) {
  testsupport::ScopedStoreRoot root;
  crypto::CertStore::OpenSystem(Location::CurrentUser, u"My");

  // Another process holds the container as a run does between making it and installing its
  // certificate.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    std::optional<crypto::KeyContainerLock> lock;
    auto container = crypto::KeyContainer::CreateUnique(lock);
    container.ImportKey(crypto::KeySpec::Signature, testsupport::SharedKey(), true);
    const std::string name = kernel::ToUtf8(container.Name());
    (void)!write(ready[1], name.data(), name.size());
    close(ready[1]);
    char byte;
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char buffer[128];
  const ssize_t n = read(ready[0], buffer, sizeof buffer);
  close(ready[0]);
  ASSERT_GT(n, 0);
  const std::u16string name = kernel::FromUtf8(std::string(buffer, static_cast<std::size_t>(n)));

  auto during = Store({"check", "--repair"});
  EXPECT_EQ(during.exitCode, 0) << during.output;
  EXPECT_EQ(during.output, "No problems found\n");
  EXPECT_TRUE(crypto::KeyContainer::Exists(name));

  // Once the run is gone without linking it, the container is a leftover.
  close(release[1]);
  EXPECT_EQ(Wait(kernel::AdoptProcess(holder)), 0);
  auto after = Store({"check"});
  EXPECT_EQ(after.exitCode, 1) << after.output;
  EXPECT_TRUE(Has(after.output, "found: the key containers: the key container \"" + kernel::ToUtf8(name) +
                                     "\" is linked by no certificate of the current user or the local machine\n"))
      << after.output;
  EXPECT_TRUE(crypto::KeyContainer::Exists(name));
  auto repaired = Store({"check", "--repair"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
  EXPECT_TRUE(Has(repaired.output, "repaired: the key containers: the key container")) << repaired.output;
  EXPECT_FALSE(crypto::KeyContainer::Exists(name));

  // Runs and repairs at once: every run succeeds, and every certificate it installed keeps its
  // key. (A store of their own: what goes into My is also added to the NSS database.)
  std::vector<kernel::Process> runs;
  for (int i = 0; i < 6; ++i)
    runs.push_back(StartTool({"-r", "-n", "CN=Busy " + std::to_string(i), "-pe", "-len", "1024", "-ss", "Busy"}));
  std::atomic<bool> running{true};
  std::thread repairs([&] {
    while (running) Store({"check", "--repair"});
  });
  for (auto& run : runs) EXPECT_EQ(Wait(std::move(run)), 0);
  running = false;
  repairs.join();
  const auto certificates = crypto::CertStore::OpenSystem(Location::CurrentUser, u"Busy")->Certificates();
  EXPECT_EQ(certificates.size(), runs.size());
  for (const auto& c : certificates) EXPECT_TRUE(crypto::HasPrivateKey(c)) << c.SubjectOneLine();
  EXPECT_EQ(Stale(root.path()), std::vector<std::string>{});
}

// Writers at work while repairs go on: a key container or a store being made, an install on
// record until its run is done. Every one of them is made, none is taken while it is held, and
// every repair mends all it finds: a temporary it takes before its writer claimed it is made
// again by the writer, and a record its run has just removed is no record left to mend.
TEST(Repair, WhatWritersAreMakingWhileRepairsGoOnIsLeftToThem) {
  testsupport::ScopedStoreRoot root;
  crypto::CertStore::OpenSystem(Location::CurrentUser, u"My");
  const crypto::Certificate certificate =
      crypto::Certificate::FromDer(testsupport::Der(testsupport::MakeCertificate({.commonName = "Busy"}).get()));

  std::atomic<bool> running{true};
  std::vector<std::string> unmended;
  std::thread repairs([&] {
    while (running) {
      auto run = Store({"check", "--repair"});
      if (run.exitCode != 0) unmended.push_back(run.output);
    }
  });
  constexpr int kWriters = 4, kRounds = 60;
  std::vector<std::string> failures[kWriters];
  std::vector<std::u16string> made[kWriters];
  std::list<std::optional<crypto::KeyContainerLock>> locks[kWriters];
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        try {
          const std::u16string name = crypto::KeyContainer::CreateUnique(locks[w].emplace_back()).Name();
          made[w].push_back(name);
          crypto::CertStore::OpenSystem(Location::CurrentUser,
                                        kernel::FromUtf8("Busy " + std::to_string(w) + "." + std::to_string(round)));
          crypto::PendingInstall record(Location::CurrentUser, u"My", certificate, name);
        } catch (const std::exception& e) {
          failures[w].push_back(e.what());
        }
      }
    });
  for (auto& writer : writers) writer.join();
  running = false;
  repairs.join();

  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(failures[w], std::vector<std::string>{}) << "writer " << w;
    EXPECT_EQ(made[w].size(), static_cast<std::size_t>(kRounds));
    for (const auto& name : made[w]) EXPECT_TRUE(crypto::KeyContainer::Exists(name)) << kernel::ToUtf8(name);
  }
  EXPECT_EQ(unmended, std::vector<std::string>{});
  EXPECT_EQ(crypto::ListSystemStores(Location::CurrentUser).size(), 1u + kWriters * kRounds);
}

// A folder that the user cannot read is no clean folder: check says so and fails.
TEST(Repair, AFolderThatCannotBeReadIsAProblem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start an unprivileged child";
  testsupport::ScopedStoreRoot root;
  testsupport::TempDir closed;
  fs::permissions(root.path(), fs::perms::all);
  fs::permissions(closed.path(), fs::perms::owner_all);  // root's alone
  for (const bool repair : {false, true}) {
    std::vector<std::string> words{PELLIVOR_STORE_TOOL, "check"};
    if (repair) words.push_back("--repair");
    words.push_back(closed.path().string());
    const auto run = testsupport::RunCommandLineAs(65534, PELLIVOR_STORE_TOOL, testsupport::CommandLineOf(words));
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "cannot be read")) << run.output;
    EXPECT_FALSE(Has(run.output, "No problems found")) << run.output;
  }
}

}  // namespace
