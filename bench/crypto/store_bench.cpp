// How enumerating a store and finding one certificate by thumbprint grow with the store's size.
// Prints, for each size, the time to enumerate, the time to find one certificate, and the
// memory the enumeration held. Runs in a temporary store root; touches no real store.
#include <openssl/x509v3.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::vector<std::uint8_t> MakeDer(EVP_PKEY* key, long serial) {
  crypto::X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  const std::string cn = "Benchmark certificate " + std::to_string(serial);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key);
  X509_sign(cert.get(), key, EVP_sha256());
  return crypto::ToDer(i2d_X509, cert.get()).value();
}

std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 2000, 5000, 10000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  }
  char pattern[] = "/tmp/pellivor-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  setenv("PELLIVOR_STORE_ROOT", pattern, 1);
  crypto::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}));
  auto store = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"Bench");

  std::printf("%8s %12s %12s %14s %14s %12s\n", "certs", "fill s", "enum ms", "enum us/cert",
              "find ms", "enum MiB");
  long made = 0;
  std::string lastThumb;
  for (int size : sizes) {
    auto fillStart = Clock::now();
    while (made < size) lastThumb = store->Add(MakeDer(key.get(), ++made)).Sha1Thumbprint();
    double fill = Ms(Clock::now() - fillStart) / 1000;

    // Best of three, with the files in the page cache as they are in use.
    double enumerate = 1e300;
    std::size_t memory = 0;
    for (int run = 0; run < 3; ++run) {
      malloc_trim(0);
      std::size_t before = HeapInUse();
      auto start = Clock::now();
      auto all = store->Certificates();
      enumerate = std::min(enumerate, Ms(Clock::now() - start));
      memory = HeapInUse() - before;
      if (all.size() != static_cast<std::size_t>(size)) {
        std::fprintf(stderr, "expected %d certificates, found %zu\n", size, all.size());
        return 1;
      }
    }
    double find = 1e300;
    for (int run = 0; run < 100; ++run) {
      auto start = Clock::now();
      auto found = store->Find(lastThumb);
      find = std::min(find, Ms(Clock::now() - start));
      if (!found) return 1;
    }
    std::printf("%8d %12.2f %12.1f %14.1f %14.3f %12.1f\n", size, fill, enumerate,
                enumerate * 1000 / size, find, static_cast<double>(memory) / (1 << 20));
    std::fflush(stdout);
  }
  std::filesystem::remove_all(pattern);
  return 0;
}
