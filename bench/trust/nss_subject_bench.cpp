// Benchmark: one certificate added to the NSS database against how many certificates of its
// subject the database holds already; each creation for one common name makes one more. For
// 0, 100 and 400 earlier ones, the time of adding one more, interleaved round by round (the
// order turning), each time on a fresh copy of the database; then what each earlier
// certificate of the subject adds.
//
//   bench_nss_subject [rounds]     (default 15)
//
// Works in a temporary folder; no real database is touched.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/stats.h"
#include "features/trust/nss.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/support/certificates.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSubject[] = "Bench Root Certificate";

// A certificate of the one subject, told apart by its serial number.
crypto::Certificate OfTheSubject(long serial) {
  return crypto::Certificate::FromDer(
      testsupport::Der(testsupport::MakeCertificate({.commonName = kSubject, .serial = serial, .ca = true}).get()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  const testsupport::TempDir work;
  const std::vector<int> sizes{0, 100, 400};
  for (const int size : sizes) {
    const fs::path db = work.path() / ("db-" + std::to_string(size));
    fs::create_directories(db);
    for (long serial = 1; serial <= size; ++serial)
      crypto::detail::NssAddAuthority(db, OfTheSubject(serial), kSubject);
  }
  const crypto::Certificate newcomer = OfTheSubject(1000000);
  const fs::path run = work.path() / "run";

  std::vector<std::vector<double>> ms(sizes.size());
  for (int round = -1; round < rounds; ++round) {  // one round to warm up
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round + 1)) % sizes.size();
      fs::remove_all(run);
      fs::copy(work.path() / ("db-" + std::to_string(sizes[i])), run, fs::copy_options::recursive);
      const auto start = std::chrono::steady_clock::now();
      if (!crypto::detail::NssAddAuthority(run, newcomer, kSubject)) return 1;
      const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (round >= 0) ms[i].push_back(elapsed);
    }
  }
  std::printf("one certificate added to the NSS database (as a CA), %d rounds, interleaved:\n", rounds);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const benchstats::Spread s = benchstats::Range(ms[i]);
    std::printf("  %4d earlier certificates of its subject: median %7.2f ms  (%.2f-%.2f)\n", sizes[i], s.median, s.low,
                s.high);
  }
  const double first = benchstats::Range(ms.front()).median, last = benchstats::Range(ms.back()).median;
  std::printf("  each earlier certificate of the subject adds %.1f us (medians, %d against %d)\n",
              (last - first) * 1000.0 / (sizes.back() - sizes.front()), sizes.back(), sizes.front());
  return 0;
}
