// A stand-in for the certificate tool, put in its place in the creation run's tests.
// The test tells it what to do through the environment:
//   STANDIN_ROOT_OUTPUT / STANDIN_USER_OUTPUT  what to print in the root run (the one with -r)
//                                              and in the user run; "\r" and "\n" are escapes
//   STANDIN_WRITE                               "pvk", "cer" or "pvk,cer": files the root run
//                                              writes (the value of -sv, the positional argument);
//                                              "pvk-link" makes the key file a symbolic link to
//                                              the tool file beside it
//   STANDIN_SLEEP_MS                            how long each run takes
//   STANDIN_WAIT_FOR                            a path: each run waits until it exists before it
//                                              does anything else; after 20 seconds without it
//                                              the run fails, printing "Gate never opened"
//   STANDIN_LOG                                 a file to which each run appends its arguments
//   STANDIN_LISTING                             a file to which the root run writes, line by
//                                              line, each name in the key file's folder and
//                                              what the file of that name holds (when short)
//   STANDIN_KILL_PARENT                         "1": the root run kills the program that
//                                              started it (SIGKILL) before it writes anything
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool root = false;
  std::string pvk, cer;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-r") == 0) root = true;
    if (std::strcmp(argv[i], "-sv") == 0 && i + 2 < argc) {
      pvk = argv[i + 1];
      cer = argv[i + 2];
    }
  }
  if (const std::string log = env("STANDIN_LOG"); !log.empty()) {
    std::ofstream out(log, std::ios::app);
    for (int i = 0; i < argc; ++i) out << '[' << argv[i] << ']';
    out << '\n';
  }
  if (const std::string ms = env("STANDIN_SLEEP_MS"); !ms.empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
  if (const std::string gate = env("STANDIN_WAIT_FOR"); !gate.empty()) {
    for (int i = 0; ::access(gate.c_str(), F_OK) != 0; ++i) {
      if (i == 4000) {
        std::fputs("Gate never opened\n", stdout);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (root && !pvk.empty()) {
    if (const std::string listing = env("STANDIN_LISTING"); !listing.empty()) {
      std::ofstream out(listing);
      for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(pvk).parent_path())) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        out << entry.path().filename().string() << ' ' << (content.size() < 64 ? content : "...") << '\n';
      }
    }
    if (env("STANDIN_KILL_PARENT") == "1") {
      ::kill(::getppid(), SIGKILL);
      return 9;
    }
  }
  if (root) {
    const std::string write = "," + env("STANDIN_WRITE") + ",";
    auto asked = [&](const char* what) {
      return write.find("," + std::string(what) + ",") != std::string::npos;
    };
    if (asked("pvk") && !pvk.empty()) std::ofstream(pvk) << "key";
    if (asked("pvk-link") && !pvk.empty() && ::symlink("makecert.exe", pvk.c_str()) != 0)
      return 3;
    if (asked("cer") && !cer.empty()) std::ofstream(cer) << "cert";
  }
  const std::string output = unescape(env(root ? "STANDIN_ROOT_OUTPUT" : "STANDIN_USER_OUTPUT"));
  std::fwrite(output.data(), 1, output.size(), stdout);
  return 0;
}
