// The tool's two runs of a creation (the program's two command lines, started as the program
// starts them) against their floor: the same certificates, signatures and files made in this
// process. Side by side, interleaved repetition by repetition:
//   - with key generation, as a creation runs (RSA 1024 and 2048 bits, which vary a lot);
//   - with the keys held fixed (the root's key file already there, the user's key already in
//     the key container named with -sk), so that what is left is the tool's own work.
// Prints medians with their spread (lowest to highest), the median of the paired ratios with
// its quartiles, and, with valgrind installed, the instructions of the fixed-key runs against
// the fixed-key floor (stable where times are not).
//
//   bench_tool_runs [repetitions]      (default 25)
//
// Runs in a temporary folder with PELLIVOR_STORE_ROOT inside it; no real store is touched.
#include <openssl/pem.h>
#include <openssl/x509v3.h>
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

#include "platform/crypto/Crypto.h"
#include "platform/crypto/OpenSsl.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- The floor: the same work in this process ----
void AddExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  crypto::X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  X509_add_ext(cert, ext.get(), -1);
}

crypto::X509Ptr MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  crypto::X509Ptr cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  crypto::BignumPtr serial(BN_new());
  BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(cert.get()));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365 * 10);
  X509_set_pubkey(cert.get(), key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  AddExt(cert.get(), &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  AddExt(cert.get(), &ctx, NID_key_usage, ca ? "critical,digitalSignature,keyCertSign,cRLSign" : "critical,digitalSignature");
  AddExt(cert.get(), &ctx, NID_ext_key_usage, "1.3.6.1.5.5.7.3.3");
  AddExt(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (issuer) AddExt(cert.get(), &ctx, NID_authority_key_identifier, "keyid");
  X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha1());
  return cert;
}

// Two certificates, two signatures, the root's key and certificate files written. Null keys
// are generated here.
void Floor(const std::string& folder, EVP_PKEY* fixedRoot, EVP_PKEY* fixedUser) {
  crypto::EvpPkeyPtr rootKey(fixedRoot ? nullptr : EVP_RSA_gen(1024));
  EVP_PKEY* root = fixedRoot ? fixedRoot : rootKey.get();
  auto rootCert = MakeCert(root, "ROVava Root Certificate", nullptr, nullptr, true);
  crypto::BioPtr pvk(BIO_new(BIO_s_mem()));
  i2b_PVK_bio(pvk.get(), root, 0, nullptr, nullptr);
  testsupport::WriteFile(folder + "floor.pvk", crypto::MemoryBioText(pvk.get()));
  testsupport::WriteFile(folder + "floor.cer", [&] {
    auto der = crypto::ToDer(i2d_X509, rootCert.get()).value();
    return std::string(der.begin(), der.end());
  }());
  crypto::EvpPkeyPtr userKey(fixedUser ? nullptr : EVP_RSA_gen(2048));
  auto user = MakeCert(fixedUser ? fixedUser : userKey.get(), "ROVava User Certificate", rootCert.get(), root, false);
  if (!user) std::abort();
}

// For callgrind: the fixed-key floor once, alone in a process.
extern "C" __attribute__((noinline)) void FixedFloorOnce(const char* folder, EVP_PKEY* root, EVP_PKEY* user) {
  Floor(folder, root, user);
}

struct Spread {
  double median, low, high;
};
Spread Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}
Spread Quartiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() / 4], v[(3 * v.size()) / 4]};
}

template <typename F>
double Ms(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string Pem(EVP_PKEY* key) {
  crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return crypto::MemoryBioText(bio.get());
}

crypto::EvpPkeyPtr FromPem(const std::string& pem) {
  crypto::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return crypto::EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// The instructions valgrind's callgrind counted, from its log; 0 when it did not run.
long long Instructions(const std::string& command, const fs::path& log) {
  if (std::system((command + " >/dev/null 2>" + log.string()).c_str()) != 0) return 0;
  std::ifstream in(log);
  std::string line;
  long long total = 0;
  while (std::getline(in, line)) {
    const auto at = line.find("Collected : ");
    if (at != std::string::npos) total += std::atoll(line.c_str() + at + 12);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--fixed-floor-once") == 0) {
    FixedFloorOnce(argv[2], FromPem(testsupport::ReadFile(argv[3])).get(),
                   FromPem(testsupport::ReadFile(argv[4])).get());
    return 0;
  }
  const int reps = argc > 1 ? std::max(4, std::atoi(argv[1])) : 25;
  char pattern[] = "/tmp/pellivor-bench-XXXXXX";
  const std::string base = mkdtemp(pattern);
  setenv("PELLIVOR_STORE_ROOT", (base + "/stores").c_str(), 1);
  const std::string folder = base + "/work/";
  fs::create_directories(folder);
  const std::string tool = MAKECERT_PATH;
  const auto rootCommand = [&](const std::string& keyFile) {
    return " -n \"CN=ROVava Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"" + keyFile + "\" \"" +
           folder + "ROVava.cer\" -ss Root -len 1024 -sr localMachine";
  };
  const std::string userCommand = " -pe -n \"CN=ROVava User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv \"" +
                                  folder + "ROVava.pvk\" -ic \"" + folder + "ROVava.cer\"";
  // The fixed keys: the root's key file, kept aside and copied in before each run, and the
  // user's key in a key container that the second run names.
  crypto::EvpPkeyPtr rootKey(EVP_RSA_gen(1024));
  crypto::EvpPkeyPtr userKey(EVP_RSA_gen(2048));
  {
    crypto::BioPtr pvk(BIO_new(BIO_s_mem()));
    i2b_PVK_bio(pvk.get(), rootKey.get(), 0, nullptr, nullptr);
    testsupport::WriteFile(base + "/fixed.pvk", crypto::MemoryBioText(pvk.get()));
  }
  testsupport::WriteFile(base + "/root.pem", Pem(rootKey.get()));
  testsupport::WriteFile(base + "/user.pem", Pem(userKey.get()));
  const std::string fixedUserCommand = userCommand + " -sk Fixed";

  // As before a creation: no old key and certificate files, stores as a user has them.
  const auto clean = [&](bool fixed) {
    fs::remove(folder + "ROVava.pvk");
    fs::remove(folder + "ROVava.cer");
    fs::remove_all(base + "/stores");
    if (!fixed) return;
    fs::copy_file(base + "/fixed.pvk", folder + "ROVava.pvk");
    crypto::KeyContainer::Create(u"Fixed").ImportKey(crypto::KeySpec::Signature, userKey.get(), true);
  };
  const auto toolRuns = [&](bool fixed) {
    int failed = testsupport::RunCommandLine(tool, rootCommand(folder + "ROVava.pvk")).exitCode != 0;
    failed += testsupport::RunCommandLine(tool, fixed ? fixedUserCommand : userCommand).exitCode != 0;
    return failed;
  };

  std::vector<double> toolGen, floorGen, toolFixed, floorFixed, ratioGen, ratioFixed;
  int failures = 0;
  for (int i = -2; i < reps; ++i) {  // two warm-up rounds
    clean(false);
    double a = Ms([&] { failures += toolRuns(false); });
    clean(false);
    double b = Ms([&] { Floor(folder, nullptr, nullptr); });
    clean(true);
    double c = Ms([&] { failures += toolRuns(true); });
    clean(true);
    double d = Ms([&] { Floor(folder, rootKey.get(), userKey.get()); });
    if (i < 0) continue;
    toolGen.push_back(a), floorGen.push_back(b), toolFixed.push_back(c), floorFixed.push_back(d);
    ratioGen.push_back(a / b), ratioFixed.push_back(c / d);
  }
  std::printf("%d repetitions, interleaved%s\n", reps, failures ? " (SOME RUNS FAILED)" : "");
  const auto row = [](const char* name, const std::vector<double>& ms) {
    const Spread s = Of(ms);
    std::printf("  %-34s median %8.2f ms  (%.2f-%.2f)\n", name, s.median, s.low, s.high);
  };
  row("tool, two runs, keys generated", toolGen);
  row("floor, keys generated", floorGen);
  row("tool, two runs, keys fixed", toolFixed);
  row("floor, keys fixed", floorFixed);
  const Spread rg = Quartiles(ratioGen), rf = Quartiles(ratioFixed);
  std::printf("  ratio with key generation: median %.2f (quartiles %.2f-%.2f)\n", rg.median, rg.low, rg.high);
  std::printf("  ratio with fixed keys:     median %.2f (quartiles %.2f-%.2f), target at most 1.6: %s\n",
              rf.median, rf.low, rf.high, rf.median <= 1.6 ? "met" : "MISSED");

  if (::access("/usr/bin/valgrind", X_OK) == 0) {
    // One fixed-key pair of runs, each a process of its own, against the fixed-key floor
    // counted inside its function only.
    clean(true);
    const std::string callgrind = "/usr/bin/valgrind --tool=callgrind --callgrind-out-file=/dev/null ";
    const std::string quote = "\"";
    long long tool1 = Instructions(callgrind + tool + rootCommand(folder + "ROVava.pvk"), base + "/cg1.log");
    long long tool2 = Instructions(callgrind + tool + fixedUserCommand, base + "/cg2.log");
    const std::string self = fs::canonical("/proc/self/exe").string();
    long long floor = Instructions(callgrind + "--toggle-collect=FixedFloorOnce " + self + " --fixed-floor-once " +
                                       folder + " " + base + "/root.pem " + base + "/user.pem",
                                   base + "/cg3.log");
    if (tool1 > 0 && tool2 > 0 && floor > 0)
      std::printf("  instructions, keys fixed: tool %.1f M (runs %.1f M + %.1f M), floor %.1f M, ratio %.2f\n",
                  static_cast<double>(tool1 + tool2) / 1e6, static_cast<double>(tool1) / 1e6,
                  static_cast<double>(tool2) / 1e6, static_cast<double>(floor) / 1e6,
                  static_cast<double>(tool1 + tool2) / static_cast<double>(floor));
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return failures ? 1 : 0;
}
