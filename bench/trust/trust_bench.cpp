// Benchmark: what the trust steps add to a creation run. The window's creation run into "Root"
// and "My" (the system's trust and the NSS database follow) against the same run into stores
// that feed nothing, and against update-ca-certificates' own run for the same change. The
// trust folders are moved under PELLIVOR_STORE_ROOT, with a copy of the distribution's
// certificate list, so the tool does its usual work and nothing outside changes.
//
//   bench_trust [rounds]     (runs on Qt's offscreen platform; the rounds are interleaved)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/Uselfsign.h"
#include "bench/support/stats.h"
#include "features/trust/nss.h"
#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using benchstats::Quartiles;
using benchstats::Spread;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of this process and of every program it waited for (their own programs
// included): steadier than the clock on a shared machine.
double CpuMillis() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    // Seconds and microseconds both become milliseconds: 2 s and 500,000 us give 2500.
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  }
  return total;
}

// Both figures are in milliseconds.
struct Cost {
  double wall, cpu;
};

// Runs the body once. The braced result is evaluated from left to right, so the wall clock is
// stopped before the closing processor time is read.
Cost Time(const std::function<void()>& body) {
  const auto start = Clock::now();
  const double cpu = CpuMillis();
  body();
  return {Millis(Clock::now() - start), CpuMillis() - cpu};
}

// Starts the program at the path in words[0], without a PATH search, and waits for it. Returns the
// raw wait status, not the exit code, or -1 when the program could not be started. The argument
// pointers lead into `words`, which therefore has to stay unchanged until the spawn is done.
int Run(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", lang = "LC_ALL=C";
  // A fixed environment, so the caller's PATH and locale do not influence the measured program.
  char* envp[] = {path.data(), lang.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int status = -1;
  // The wait also makes the child's processor time count under RUSAGE_CHILDREN, which CpuMillis
  // reads.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

// Removes each certificate by its thumbprint. main calls this for "Root" and "My" at the start of
// a round, so that the certificates of earlier creation runs do not pile up there.
void Empty(const std::u16string& store, crypto::Location location) {
  auto opened = crypto::CertStore::OpenSystem(location, store);
  for (const auto& c : opened->Certificates()) opened->Remove(c.Sha1Thumbprint());
}

}  // namespace

int main(int argc, char** argv) {
  // The stores keep their copies in the system's trust and the NSS database, as in the programs.
  crypto::RegisterTrustMirror();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  char storeTemplate[] = "/tmp/pellivor-bench-XXXXXX";
  const fs::path scratch = mkdtemp(storeTemplate);
  const fs::path stores = scratch / "stores";
  setenv("PELLIVOR_STORE_ROOT", stores.c_str(), 1);
  fs::create_directories(scratch / "out");

  // The distribution's list of certificates, so that update-ca-certificates works as on a machine.
  const fs::path prefix = stores / "system-trust";
  fs::create_directories(prefix / "etc");
  fs::copy("/etc/ca-certificates.conf", prefix / "etc/ca-certificates.conf");
  fs::create_directories(prefix / "usr/share");
  fs::copy("/usr/share/ca-certificates", prefix / "usr/share/ca-certificates", fs::copy_options::recursive);

  const crypto::SystemTrust trust = crypto::FindSystemTrust();
  if (trust.kind != crypto::SystemTrustKind::UpdateCaCertificates) {
    std::printf("this machine has no update-ca-certificates; nothing to measure\n");
    return 1;
  }
  auto tool = [&](bool fresh) {
    std::vector<std::string> words{trust.tool.string(), "--certsconf", (prefix / "etc/ca-certificates.conf").string(),
                                   "--certsdir", (prefix / "usr/share/ca-certificates").string(),
                                   "--localcertsdir", (prefix / "usr/local/share/ca-certificates").string(),
                                   "--etccertsdir", (prefix / "etc/ssl/certs").string(),
                                   "--hooksdir", (prefix / "etc/ca-certificates/update.d").string()};
    if (fresh) words.push_back("--fresh");
    return Run(words);
  };

  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  Form1->Folder->SetText(kernel::FromUtf8((scratch / "out").string()));
  auto creationRun = [&](const std::u16string& root, const std::u16string& my) {
    Form1->rootstore->SetText(root);
    Form1->Personalstore->SetText(my);
    return Time([&] { Form1->Button1->Click(); });
  };

  // A first run of each, untimed: the folders and the NSS database exist from then on.
  creationRun(u"Root", u"My");
  creationRun(u"Bench Root", u"Bench My");
  const auto sample = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Certificates().at(0);
  const auto sampleUser = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My")->Certificates().at(0);
  const fs::path nssdb = stores / "nssdb";
  auto machineRoot = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root");
  auto my = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My");
  auto plainRoot = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Bench Root");
  auto plainMy = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"Bench My");

  std::vector<Cost> with, without, alone, nssAuthority, nssIdentity, installs, plainInstalls, ours;
  const auto& link = *sampleUser.Properties().keyProvInfo;
  const auto userKey = crypto::detail::ReadContainerKey(link.containerName, link.keySpec);
  std::vector<double> overhead, cpuOverhead, oursShare;
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    Empty(u"Root", crypto::Location::LocalMachine);
    Empty(u"My", crypto::Location::CurrentUser);
    const fs::path anchor = trust.anchors / "bench.crt";
    std::vector<std::function<void()>> steps = {
        [&] {
          with.push_back(creationRun(u"Root", u"My"));
          if (Form1->Memo1->Lines->Count() != 4) ++failed;
        },
        [&] {
          without.push_back(creationRun(u"Bench Root", u"Bench My"));
          if (Form1->Memo1->Lines->Count() != 4) ++failed;
        },
        [&] {
          // The distribution's tool alone, for the same change: one new local anchor.
          std::FILE* file = std::fopen(anchor.c_str(), "w");
          std::fputs(sample.Pem().c_str(), file);
          std::fclose(file);
          alone.push_back(Time([&] { tool(false); }));
          fs::remove(anchor);
          tool(true);
        },
        [&] {
          nssAuthority.push_back(Time([&] { crypto::detail::NssAddAuthority(nssdb, sample, "bench"); }));
          crypto::detail::NssRemove(nssdb, sample, false, false);
          nssIdentity.push_back(
              Time([&] { crypto::detail::NssAddIdentity(nssdb, sampleUser, "bench user", userKey->key.get()); }));
          crypto::detail::NssRemove(nssdb, sampleUser, false, false);
        },
        [&] {
          // The two installs in-process, as the tool makes them, with the tool's own time taken
          // out: what is left of the trust steps is ours alone.
          const auto toolBefore = crypto::TimeInSystemTrustTool();
          const Cost root = Time([&] { machineRoot->Add(sample.Der()); });
          const double toolMs =
              std::chrono::duration<double, std::milli>(crypto::TimeInSystemTrustTool() - toolBefore).count();
          const Cost user = Time([&] { my->Add(sampleUser.Der(), sampleUser.Properties()); });
          const Cost plain = Time([&] {
            plainRoot->Add(sample.Der());
            plainMy->Add(sampleUser.Der(), sampleUser.Properties());
          });
          installs.push_back({root.wall + user.wall, root.cpu + user.cpu});
          plainInstalls.push_back(plain);
          ours.push_back({root.wall - toolMs + user.wall - plain.wall, 0});
          machineRoot->Remove(sample.Sha1Thumbprint());
          my->Remove(sampleUser.Sha1Thumbprint());
          plainRoot->Remove(sample.Sha1Thumbprint());
          plainMy->Remove(sampleUser.Sha1Thumbprint());
        },
    };
    // A different order each round, so that drift of the machine falls on all alike.
    std::rotate(steps.begin(), steps.begin() + round % static_cast<int>(steps.size()), steps.end());
    for (auto& step : steps) step();
    const std::size_t i = with.size() - 1;
    overhead.push_back((with[i].wall - without[i].wall - alone[i].wall) / without[i].wall);
    cpuOverhead.push_back((with[i].cpu - without[i].cpu - alone[i].cpu) / without[i].cpu);
    oursShare.push_back(ours[i].wall / without[i].wall);
  }

  auto show = [](const char* what, const std::vector<Cost>& costs) {
    std::vector<double> wall, cpu;
    for (const auto& c : costs) wall.push_back(c.wall), cpu.push_back(c.cpu);
    const Spread w = Quartiles(wall), c = Quartiles(cpu);
    std::printf("%-44s %7.1f ms [%.1f .. %.1f]   cpu %7.1f ms [%.1f .. %.1f]\n", what, w.median, w.low, w.high,
                c.median, c.low, c.high);
  };
  std::printf("%d interleaved rounds: median [quartiles], wall clock and processor time; %d runs failed\n", rounds,
              failed);
  show("creation run with the trust steps", with);
  show("creation run without them", without);
  show("update-ca-certificates alone, same change", alone);
  show("NSS: open the database, add a CA, close", nssAuthority);
  show("NSS: open, add a certificate and its key, close", nssIdentity);
  auto ratio = [](const char* what, const std::vector<double>& values) {
    const Spread o = Quartiles(values);
    std::printf("added by PELLIVOR beyond the tool, %s: %+.1f%% of the run without [%+.1f%% .. %+.1f%%] "
                "(target at most 10%%)\n",
                what, o.median * 100, o.low * 100, o.high * 100);
  };
  ratio("wall clock", overhead);
  ratio("processor time", cpuOverhead);
  show("in-process: both installs with the trust steps", installs);
  show("in-process: both installs into plain stores", plainInstalls);
  std::vector<double> oursWall;
  for (const auto& c : ours) oursWall.push_back(c.wall);
  const Spread own = Quartiles(oursWall);
  std::printf("%-44s %7.1f ms [%.1f .. %.1f]\n", "in-process: trust steps less the tool's own time", own.median,
              own.low, own.high);
  ratio("measured within the same installs", oursShare);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return failed == 0 ? 0 : 1;
}
