// bench_makecert [repetitions]: the two tool runs of a certificate creation (started with the
// program's two command lines by the tests' runner, which starts them as the program does), against the same work in
// this process (RSA keys of 1024 and 2048 bits, two signatures, the key and certificate files
// written) and against the same pair made with the openssl command line. The three are
// interleaved, repetition by repetition, so that they share the machine's conditions; RSA key
// generation varies a lot from one key to the next, so the figures are means and medians over
// many repetitions.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/support/floor.h"
#include "platform/cryptoapi/openssl/OpenSsl.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int SpawnCommandLine(const std::string& program, const std::string& line) {
  return testsupport::RunCommandLine(program, line).exitCode;
}

// ---- in-process: the same keys, certificates and files with OpenSSL ----
void InProcess(const std::string& folder) { benchfloor::Creation(folder + "ROVava.pvk", folder + "ROVava.cer"); }

// ---- the openssl command line ----
int OpensslPair(const std::string& d) {
  const std::vector<std::vector<std::string>> commands = {
      {"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", d + "root.key", "-sha1", "-subj",
       "/CN=ROVava Root Certificate", "-days", "5000", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,digitalSignature,keyCertSign,cRLSign", "-addext", "extendedKeyUsage=codeSigning",
       "-outform", "DER", "-out", d + "ROVava.cer"},
      {"openssl", "rsa", "-in", d + "root.key", "-outform", "PVK", "-pvk-none", "-out", d + "ROVava.pvk"},
      {"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "user.key", "-subj",
       "/CN=ROVava User Certificate", "-out", d + "user.csr"},
      {"openssl", "x509", "-req", "-in", d + "user.csr", "-CA", d + "ROVava.cer", "-CAform", "DER", "-CAkey",
       d + "root.key", "-set_serial", "4242", "-sha1", "-days", "5000", "-extfile", d + "ext.cnf", "-out",
       d + "user.cer"},
  };
  for (const auto& c : commands)
    if (testsupport::RunProgram(c).exitCode != 0) return 1;
  return 0;
}

struct Series {
  const char* name;
  std::vector<double> ms;
  double Mean() const { return std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size()); }
  double Median() const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    const std::size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  }
};

template <typename F>
double Time(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 60;
  char pattern[] = "/tmp/bench-makecert-XXXXXX";
  const std::string base = mkdtemp(pattern);
  setenv("PELLIVOR_STORE_ROOT", (base + "/stores").c_str(), 1);
  const std::string folder = base + "/work/";
  fs::create_directories(folder);
  std::ofstream(folder + "ext.cnf") << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\n"
                                       "authorityKeyIdentifier=keyid\n";
  const std::string tool = MAKECERT_PATH;
  const std::string rootCommand = " -n \"CN=ROVava Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"" + folder +
                                  "ROVava.pvk\" \"" + folder + "ROVava.cer\" -ss Root -len 1024 -sr localMachine";
  const std::string userCommand = " -pe -n \"CN=ROVava User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv \"" +
                                  folder + "ROVava.pvk\" -ic \"" + folder + "ROVava.cer\"";
  // As before a creation: no old key and certificate files, stores as a user has them.
  auto clean = [&] {
    fs::remove(folder + "ROVava.pvk");
    fs::remove(folder + "ROVava.cer");
    fs::remove_all(base + "/stores");
  };

  Series tool2{"makecert, two runs", {}}, inproc{"in-process OpenSSL", {}}, cli{"openssl command line (4 runs)", {}};
  int failures = 0;
  for (int i = -3; i < reps; ++i) {  // three warm-up rounds
    clean();
    const double a = Time([&] {
      failures += SpawnCommandLine(tool, rootCommand) != 0;
      failures += SpawnCommandLine(tool, userCommand) != 0;
    });
    clean();
    const double b = Time([&] { InProcess(folder); });
    clean();
    const double c = Time([&] { failures += OpensslPair(folder) != 0; });
    if (i < 0) continue;
    tool2.ms.push_back(a);
    inproc.ms.push_back(b);
    cli.ms.push_back(c);
  }
  std::printf("%d repetitions%s\n", reps, failures ? " (SOME RUNS FAILED)" : "");
  for (const Series* s : {&tool2, &inproc, &cli})
    std::printf("%-32s mean %8.2f ms   median %8.2f ms\n", s->name, s->Mean(), s->Median());
  std::printf("makecert / in-process:          mean ratio %.3f   median ratio %.3f\n", tool2.Mean() / inproc.Mean(),
              tool2.Median() / inproc.Median());
  std::printf("makecert / openssl command line: mean ratio %.3f   median ratio %.3f\n", tool2.Mean() / cli.Mean(),
              tool2.Median() / cli.Median());
  fs::remove_all(base);
  return failures ? 1 : 0;
}
