// What a password file costs `pellivor-store export ... --password-file`: the same PKCS#12
// export with a one-line file and with a 200 MB file whose first line is the password. Each
// run is a fresh process; the two kinds are interleaved so that the machine's drift meets both
// alike. Prints the medians of peak memory (the child's maxrss) and time with their spread
// (lowest to highest), and the ratio of the medians.
//
//   bench_password_file [--repetitions N] [--megabytes M]
//
// Everything lives in a temporary store root; no real store is touched, and it is removed at
// the end.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/stats.h"
#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/Crypto.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using benchstats::Range;
using benchstats::Spread;

struct Sample {
  double seconds = 0;
  long peakKiB = 0;
};

Sample Run(const std::vector<std::string>& words) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& w : words) args.push_back(const_cast<char*>(w.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Sample sample{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", words[0].c_str(), status);
    std::exit(1);
  }
  return sample;
}

// A self-signed certificate with its exportable key in a container, in the store "Bench".
std::string Install() {
  crypto::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
  crypto::X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Password Bench"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  auto container = crypto::KeyContainer::Create(u"bench key");
  container.ImportKey(crypto::KeySpec::Signature, key.get(), true);
  crypto::CertProperties properties;
  properties.keyProvInfo = crypto::KeyProvInfo{u"bench key", crypto::PROV_RSA_FULL, crypto::KeySpec::Signature};
  auto store = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"Bench");
  return store->Add(crypto::ToDer(i2d_X509, cert.get()).value(), properties).Sha1Thumbprint();
}

}  // namespace

int main(int argc, char** argv) {
  // The stores keep their copies in the system's trust and the NSS database, as in the programs.
  crypto::RegisterTrustMirror();
  int repetitions = 9;
  long megabytes = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repetitions" && i + 1 < argc) repetitions = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--megabytes" && i + 1 < argc) megabytes = std::max(1L, std::atol(argv[++i]));
    else {
      std::fprintf(stderr, "usage: bench_password_file [--repetitions N] [--megabytes M]\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/pellivor-password-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const fs::path root = pattern;
  ::setenv("PELLIVOR_STORE_ROOT", (root / "stores").c_str(), 1);
  const std::string thumbprint = Install();

  const fs::path small = root / "small", big = root / "big";
  std::ofstream(small) << "bench password\n";
  std::ofstream(big) << "bench password\n";
  fs::resize_file(big, static_cast<std::uintmax_t>(megabytes) << 20);  // the rest a hole, read as zeros

  std::vector<double> smallKiB, bigKiB, smallSeconds, bigSeconds;
  for (int i = 0; i < repetitions; ++i)
    for (int which = 0; which < 2; ++which) {
      const bool isBig = (which + i) % 2 == 1;  // alternate which kind goes first
      const fs::path out = root / "out.pfx";
      fs::remove(out);
      const Sample s = Run({PELLIVOR_STORE_TOOL, "export", "Bench", thumbprint, out.string(), "--password-file",
                            (isBig ? big : small).string()});
      (isBig ? bigKiB : smallKiB).push_back(static_cast<double>(s.peakKiB));
      (isBig ? bigSeconds : smallSeconds).push_back(s.seconds * 1000);
    }
  const Spread sk = Range(smallKiB), bk = Range(bigKiB), ss = Range(smallSeconds), bs = Range(bigSeconds);
  std::printf("pellivor-store export --password-file, %d runs each, interleaved\n", repetitions);
  std::printf("  %-22s peak %7.0f KiB (%.0f..%.0f)  time %6.1f ms (%.1f..%.1f)\n", "one-line file", sk.median, sk.low,
              sk.high, ss.median, ss.low, ss.high);
  std::printf("  %-22s peak %7.0f KiB (%.0f..%.0f)  time %6.1f ms (%.1f..%.1f)\n",
              (std::to_string(megabytes) + " MB file").c_str(), bk.median, bk.low, bk.high, bs.median, bs.low, bs.high);
  std::printf("  ratio big/small: peak %.3f, time %.3f\n", bk.median / sk.median, bs.median / ss.median);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
