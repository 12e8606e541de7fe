// Benchmark: `pellivor-store sync` when everything is in place already, against the size of the
// personal store: each certificate of "My" with an exportable key is looked up in the NSS
// database. Stores of 100 and 400 such certificates, each added as the tool adds them (so the
// database has them already); then syncs of each, interleaved round by round, and what each
// certificate adds.
//
//   bench_nss_sync [rounds]     (default 7)
//
// Works in temporary store roots (PELLIVOR_STORE_ROOT); no real store or database is touched.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/stats.h"
#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/support/certificates.h"
#include "tests/support/tempdir.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
  const std::vector<int> sizes{100, 400};
  crypto::EvpPkeyPtr key(EVP_RSA_gen(2048));
  std::vector<testsupport::TempDir> roots(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    setenv("PELLIVOR_STORE_ROOT", roots[i].path().c_str(), 1);
    auto store = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My");
    for (int n = 0; n < sizes[i]; ++n) {
      crypto::KeyContainer container = crypto::KeyContainer::CreateUnique();
      container.ImportKey(crypto::KeySpec::Signature, key.get(), true);
      crypto::CertProperties properties;
      properties.keyProvInfo = crypto::KeyProvInfo{container.Name(), crypto::PROV_RSA_FULL, crypto::KeySpec::Signature};
      const auto der = testsupport::Der(testsupport::MakeCertificate(
          {.commonName = "Sync " + std::to_string(n), .serial = n + 1, .issuerKey = key.get(), .subjectKey = key.get()})
                                            .get());
      store->Add(der, properties);
    }
  }

  std::vector<std::vector<double>> ms(sizes.size());
  int changed = 0;
  for (int round = -1; round < rounds; ++round) {  // one round to warm up
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round + 1)) % sizes.size();
      setenv("PELLIVOR_STORE_ROOT", roots[i].path().c_str(), 1);
      const auto start = std::chrono::steady_clock::now();
      crypto::SyncTrust([&](const std::string&) { ++changed; });
      const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (round >= 0) ms[i].push_back(elapsed);
    }
  }
  std::printf("sync with everything in place, %d rounds, interleaved%s:\n", rounds,
              changed ? " (SOME SYNCS CHANGED SOMETHING)" : "");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const benchstats::Spread s = benchstats::Range(ms[i]);
    std::printf("  %4d certificates with their keys: median %8.1f ms  (%.1f-%.1f)\n", sizes[i], s.median, s.low, s.high);
  }
  const double first = benchstats::Range(ms.front()).median, last = benchstats::Range(ms.back()).median;
  std::printf("  each certificate adds %.2f ms (medians, %d against %d)\n", (last - first) / (sizes.back() - sizes.front()),
              sizes.back(), sizes.front());
  return changed ? 1 : 0;
}
