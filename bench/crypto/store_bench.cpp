// How listing a large store grows with its size: `pellivor-store list` and the window's
// selection dialog (from the click on "browse" to the dialog painted), side by side, at each
// size, half of the certificates with a linked key container as the tool makes them. Each
// measurement is a fresh process; the two are interleaved so that the machine's drift meets
// both alike. Prints medians with their spread (lowest to highest), peak memory (each process's
// own, measured by bench_own_peak), and the
// dialog's memory per certificate; with valgrind installed, also the instructions of one
// `list` at the smallest size (stable where times are not).
//
//   crypto_store_bench [--repetitions N] [--no-callgrind] [--no-my] [--keep] [--list-tool OTHER]
//                      [SIZE...]
//   (sizes by default 1000 10000 50000; --keep leaves the filled store root in place)
//
// At each size `list` is also set against `openssl rehash` over a copy of the store's certificate
// files, by processor time (user and system, all threads): both read and decode every
// certificate, and rehash is a plain OpenSSL program doing it (target at 10,000: list at most 0.2
// of rehash). `--list-tool OTHER` measures another pellivor-store build (an earlier one, say)
// interleaved with this one in the same series.
//
// Then `list` once more on the personal store "My" filled the same way, up to 10,000
// certificates (--no-my leaves it out): there the keys, exportable as the window makes them, take
// every other certificate into the NSS database as well, and the list says for each where it is
// trusted, which takes a look-up in that database a certificate.
//
// Everything lives in a temporary store root (on /dev/shm when there is one, so that filling
// the store is not bound by the disk); no real store is touched, and the root is removed at the
// end.
#include <fcntl.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "app/Uselfsign.h"
#include "bench/support/stats.h"
#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/kernel/text.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using benchstats::Range;
using benchstats::Spread;

using Clock = std::chrono::steady_clock;

constexpr const char16_t* kStore = u"Bench";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// ---- The store ----

// A user certificate as the tool makes one: RSA 2048, issued by a 1024-bit root, code signing.
std::vector<std::uint8_t> MakeDer(EVP_PKEY* subjectKey, EVP_PKEY* rootKey, long serial) {
  crypto::X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * (365 + serial % 1000));
  const std::string cn = "Benchmark " + std::to_string(serial) + " User Certificate";
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Benchmark Root Certificate"),
                             -1, -1, 0);
  X509_set_pubkey(cert.get(), subjectKey);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "CA:FALSE"},
                            std::pair{NID_key_usage, "digitalSignature"},
                            std::pair{NID_ext_key_usage, "codeSigning"},
                            std::pair{NID_subject_key_identifier, "hash"}}) {
    const crypto::X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    X509_add_ext(cert.get(), ext.get(), -1);
  }
  X509_sign(cert.get(), rootKey, EVP_sha1());
  return crypto::ToDer(i2d_X509, cert.get()).value();
}

// Adds certificates until the store holds `size`; every other one links a key container of
// its own that holds its key, as the tool's second run makes them.
void Fill(crypto::CertStore& store, long& made, long size, EVP_PKEY* subjectKey, EVP_PKEY* rootKey) {
  for (; made < size; ++made) {
    crypto::CertProperties properties;
    if (made % 2 == 0) {
      crypto::KeyContainer container = crypto::KeyContainer::CreateUnique();
      container.ImportKey(crypto::KeySpec::Signature, subjectKey, true);
      properties.keyProvInfo = crypto::KeyProvInfo{container.Name(), crypto::PROV_RSA_FULL,
                                                   crypto::KeySpec::Signature};
    }
    store.Add(MakeDer(subjectKey, rootKey, made + 1), properties);
  }
}

// ---- Measurements, each in a fresh process ----

struct Sample {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of all its threads
  long peakKiB = 0;
  long startKiB = 0;  // what the dialog's process held before the click
};

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

bool ReadAll(int fd, void* into, std::size_t size) {
  return ::read(fd, into, size) == static_cast<ssize_t>(size);
}

// Each measured program is started through own_peak, so that its peak memory is its own: one
// started straight from this process, which holds the filled store's making, would be charged
// this process's high-water mark. own_peak also times it, from its start to its end.
Sample Spawn(const std::vector<std::string>& words, bool readFigures) {
  int channel[2], report[2];
  if (::pipe2(channel, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The read ends first: either may be descriptor 3 or 4 itself.
  posix_spawn_file_actions_addclose(&actions, channel[0]);
  posix_spawn_file_actions_addclose(&actions, report[0]);
  // The report's end may be descriptor 3: it goes to 4 through a number above both.
  posix_spawn_file_actions_adddup2(&actions, report[1], 10);
  posix_spawn_file_actions_adddup2(&actions, channel[1], 3);
  posix_spawn_file_actions_adddup2(&actions, 10, 4);
  posix_spawn_file_actions_addclose(&actions, 10);
  std::vector<std::string> wrapped = {BENCH_OWN_PEAK};
  wrapped.insert(wrapped.end(), words.begin(), words.end());
  std::vector<char*> args;
  for (const auto& w : wrapped) args.push_back(const_cast<char*>(w.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&actions);
  ::close(channel[1]);
  ::close(report[1]);
  Sample sample;
  if (readFigures) {
    // The child measures the dialog itself: from the click to its first paint.
    double figures[2] = {0, 0};
    if (!ReadAll(channel[0], figures, sizeof figures)) {
      std::fprintf(stderr, "the dialog's process sent no figures\n");
      std::exit(1);
    }
    sample.seconds = figures[0];
    sample.startKiB = static_cast<long>(figures[1]);
  }
  ::close(channel[0]);
  double own[3] = {0, 0, 0};  // seconds, peak KiB, processor seconds
  const bool reported = ReadAll(report[0], own, sizeof own);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", words[0].c_str(), status);
    std::exit(1);
  }
  if (!readFigures) sample.seconds = own[0];
  sample.peakKiB = static_cast<long>(own[1]);
  sample.cpuSeconds = own[2];
  return sample;
}

// The child: the window, a click on "browse", and the time until the dialog's list is painted.
int DialogChild(int argc, char** argv) {
  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  Form1->Personalstore->SetText(kStore);
  double figures[2] = {0, 0};
  Clock::time_point start;
  bool painted = false;
  // The list's viewport paints the rows; its parent, the list, carries the name.
  struct ViewportPaint : QObject {
    std::function<void()> then;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && watched->parent() &&
          watched->parent()->objectName() == QLatin1String("certificateList"))
        then();
      return false;
    }
  } viewport;
  viewport.then = [&] {
    if (painted) return;
    painted = true;
    figures[0] = std::chrono::duration<double>(Clock::now() - start).count();
    QTimer::singleShot(0, [] {
      if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    });
  };
  QApplication::instance()->installEventFilter(&viewport);
  QTimer::singleShot(0, [&] {
    figures[1] = static_cast<double>(ResidentKiB());
    start = Clock::now();
    Form1->details->Click();
    QApplication::quit();
  });
  Application->Run();
  if (!painted) return 1;
  if (::write(3, figures, sizeof figures) != sizeof figures) return 1;
  return 0;
}

// The instructions of one `pellivor-store list` of the store, counted by callgrind; 0 when it
// did not run.
long long ListInstructions(const std::string& storeTool, const fs::path& root) {
  const fs::path out = root / "callgrind.out";
  const fs::path log = root / "valgrind.log";
  const std::string command = "/usr/bin/valgrind --tool=callgrind --callgrind-out-file=" + out.string() + " " +
                              storeTool + " list " + kernel::ToUtf8(kStore) + " >/dev/null 2>" + log.string();
  if (std::system(command.c_str()) != 0) return 0;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (const auto at = line.find("Collected : "); at != std::string::npos) return std::atoll(line.c_str() + at + 12);
  return 0;
}


// The store's certificate files copied into a folder of their own, for `openssl rehash` to
// hash: the same files list reads, without the store's own links and properties beside them.
fs::path CopyForRehash(const fs::path& storeFolder, const fs::path& root) {
  const fs::path copy = root / "rehash";
  fs::remove_all(copy);
  fs::create_directories(copy);
  for (const auto& entry : fs::directory_iterator(storeFolder))
    if (entry.is_regular_file() && entry.path().extension() == ".pem")
      fs::copy_file(entry.path(), copy / entry.path().filename());
  return copy;
}

// `list` against `openssl rehash` over the same certificates, by processor time, interleaved;
// and the other build of the tool in the same series when one is given.
void CompareWithRehash(const crypto::CertStore& store, const fs::path& root, long size, int repetitions,
                       const std::string& storeTool, const std::string& otherTool) {
  const fs::path copy = CopyForRehash(store.Directory(), root);
  const std::string name = kernel::ToUtf8(kStore);
  std::vector<double> list, other, rehash, ratio, otherRatio, listWall, otherWall;
  Spawn({kOpenssl, "rehash", copy.string()}, false);  // the links are made once before the series
  for (int r = 0; r < repetitions; ++r) {
    const Sample listed = Spawn({storeTool, "list", name}, false);
    const double l = listed.cpuSeconds;
    listWall.push_back(listed.seconds);
    const double h = Spawn({kOpenssl, "rehash", copy.string()}, false).cpuSeconds;
    list.push_back(l);
    rehash.push_back(h);
    ratio.push_back(l / h);
    if (!otherTool.empty()) {
      const Sample otherListed = Spawn({otherTool, "list", name}, false);
      const double o = otherListed.cpuSeconds;
      otherWall.push_back(otherListed.seconds);
      other.push_back(o);
      otherRatio.push_back(o / h);
    }
  }
  const Spread ls = Range(list), hs = Range(rehash), rs = Range(ratio);
  std::printf("%8s  cpu s: list %.3f (%.3f-%.3f), openssl rehash %.3f (%.3f-%.3f); list/rehash %.3f (%.3f-%.3f)\n",
              "", ls.median, ls.low, ls.high, hs.median, hs.low, hs.high, rs.median, rs.low, rs.high);
  if (!otherTool.empty()) {
    const Spread os = Range(other), ors = Range(otherRatio);
    const Spread lw = Range(listWall), ow = Range(otherWall);
    std::printf("%8s  cpu s: other list %.3f (%.3f-%.3f); other/rehash %.3f (%.3f-%.3f)\n", "", os.median,
                os.low, os.high, ors.median, ors.low, ors.high);
    std::printf("%8s  run s in this series: list %.3f (%.3f-%.3f), other list %.3f (%.3f-%.3f)\n", "", lw.median,
                lw.low, lw.high, ow.median, ow.low, ow.high);
  }
  if (size == 10000)
    std::printf("%8s  target: list at most 0.2 of rehash's processor time %s\n", "", rs.median <= 0.2 ? "met" : "MISSED");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The stores keep their copies in the system's trust and the NSS database, as in the programs.
  crypto::RegisterTrustMirror();
  if (argc > 1 && std::strcmp(argv[1], "--dialog-child") == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return DialogChild(argc, argv);
  }
  int repetitions = 5;
  bool callgrind = true;
  bool keep = false;
  bool my = true;
  std::string otherTool;
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc)
      repetitions = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--no-callgrind") == 0)
      callgrind = false;
    else if (std::strcmp(argv[i], "--keep") == 0)
      keep = true;
    else if (std::strcmp(argv[i], "--no-my") == 0)
      my = false;
    else if (std::strcmp(argv[i], "--list-tool") == 0 && i + 1 < argc)
      otherTool = fs::absolute(argv[++i]).string();
    else
      sizes.push_back(std::atol(argv[i]));
  }
  if (sizes.empty()) sizes = {1000, 10000, 50000};

  std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
  std::string pattern = base + "/pellivor-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  setenv("PELLIVOR_STORE_ROOT", root.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string storeTool = PELLIVOR_STORE_TOOL;
  crypto::EvpPkeyPtr rootKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
  crypto::EvpPkeyPtr subjectKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}));
  // A store of its own name, which feeds nothing: filling "My" takes every certificate with a key
  // into the NSS database too, and that series comes last.
  auto store = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, kStore);

  std::printf("%8s  %-8s %28s %10s %12s\n", "certs", "", "median s (lowest-highest)", "peak MiB",
              "KiB a cert");
  // What the dialog adds with no certificate at all (the dialog itself, its fonts): the rows'
  // memory is measured above it.
  long emptyDialogKiB = 0;
  {
    std::vector<double> added;
    for (int r = 0; r < repetitions; ++r) {
      Sample d = Spawn({self, "--dialog-child"}, true);
      added.push_back(static_cast<double>(d.peakKiB - d.startKiB));
    }
    emptyDialogKiB = static_cast<long>(Range(added).median);
  }
  const long long emptyListInstructions =
      callgrind && ::access("/usr/bin/valgrind", X_OK) == 0 ? ListInstructions(storeTool, root) : 0;
  long made = 0;
  int status = 0;
  for (long size : sizes) {
    const auto fillStart = Clock::now();
    Fill(*store, made, size, subjectKey.get(), rootKey.get());
    const double fill = std::chrono::duration<double>(Clock::now() - fillStart).count();
    std::vector<double> list, dialog, listPeak, dialogPeak, perCert;
    for (int r = 0; r < repetitions; ++r) {
      Sample l = Spawn({storeTool, "list", kernel::ToUtf8(kStore)}, false);
      Sample d = Spawn({self, "--dialog-child"}, true);
      list.push_back(l.seconds);
      dialog.push_back(d.seconds);
      listPeak.push_back(static_cast<double>(l.peakKiB) / 1024);
      dialogPeak.push_back(static_cast<double>(d.peakKiB) / 1024);
      perCert.push_back(static_cast<double>(d.peakKiB - d.startKiB - emptyDialogKiB) /
                        static_cast<double>(size));
    }
    const Spread ls = Range(list), ds = Range(dialog), lp = Range(listPeak), dp = Range(dialogPeak), pc = Range(perCert);
    std::printf("%8ld  %-8s %10.3f (%.3f-%.3f) %10.1f %12s   (filled in %.0f s)\n", size, "list",
                ls.median, ls.low, ls.high, lp.median, "", fill);
    std::printf("%8s  %-8s %10.3f (%.3f-%.3f) %10.1f %7.2f (%.2f-%.2f)\n", "", "dialog", ds.median,
                ds.low, ds.high, dp.median, pc.median, pc.low, pc.high);
    const double target = size <= 10000 ? 0.4 : 2.0;
    if (size == 10000 || size == 50000)
      std::printf("%8s  targets: list %s, dialog %s (at most %.1f s), dialog memory %s (at most 2 KiB a "
                  "certificate)\n",
                  "", ls.median <= target ? "met" : "MISSED", ds.median <= target ? "met" : "MISSED",
                  target, pc.median <= 2.0 ? "met" : "MISSED");
    std::fflush(stdout);
    if (::access(kOpenssl, X_OK) == 0) CompareWithRehash(*store, root, size, repetitions, storeTool, otherTool);
    // Instruction counts of one list at the smallest size: stable on a busy machine. Set
    // against a list of the empty store, they give what each certificate costs.
    if (callgrind && size == sizes.front() && ::access("/usr/bin/valgrind", X_OK) == 0) {
      const long long instructions = ListInstructions(storeTool, root);
      if (emptyListInstructions > 0 && instructions > 0)
        std::printf("callgrind, one list: %.1f M instructions for %ld certificates, %.1f M for none: %.0f k a "
                    "certificate\n",
                    static_cast<double>(instructions) / 1e6, made, static_cast<double>(emptyListInstructions) / 1e6,
                    static_cast<double>(instructions - emptyListInstructions) / static_cast<double>(made) / 1e3);
    }
  }

  if (my) {
    // A store root of its own, with the NSS database it feeds.
    const fs::path myRoot = root / "my";
    fs::create_directories(myRoot);
    setenv("PELLIVOR_STORE_ROOT", myRoot.c_str(), 1);
    auto personal = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My");
    long filled = 0;
    for (long size : sizes) {
      if (size > 10000) continue;  // each key goes into the NSS database: filling is slow
      const auto fillStart = Clock::now();
      Fill(*personal, filled, size, subjectKey.get(), rootKey.get());
      const double fill = std::chrono::duration<double>(Clock::now() - fillStart).count();
      std::vector<double> list, listPeak;
      for (int r = 0; r < repetitions; ++r) {
        Sample l = Spawn({storeTool, "list", "My"}, false);
        list.push_back(l.seconds);
        listPeak.push_back(static_cast<double>(l.peakKiB) / 1024);
      }
      const Spread ls = Range(list), lp = Range(listPeak);
      std::printf("%8ld  %-8s %10.3f (%.3f-%.3f) %10.1f %12s   (\"My\", half in the NSS database; filled in %.0f s)\n",
                  size, "list", ls.median, ls.low, ls.high, lp.median, "", fill);
      if (size == 10000)
        std::printf("%8s  target: list of \"My\" %s (at most 0.4 s)\n", "", ls.median <= 0.4 ? "met" : "MISSED");
      std::fflush(stdout);
    }
  }

  std::error_code ignored;
  if (keep)
    std::printf("store root kept: %s\n", root.c_str());
  else
    fs::remove_all(root, ignored);
  return status;
}
