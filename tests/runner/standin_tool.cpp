// A console program that stands in for the certificate tool in tests. Each argument after the
// first is one step, done in order; output goes straight to the descriptors, unbuffered, so
// what reaches the pipe is exactly what the steps wrote, in their order.
//
//   out:TEXT   write TEXT to standard output; %HH writes the byte with hex value HH
//   err:TEXT   the same to standard error
//   bulk:N     write N bytes of the known pattern (standin_pattern.h) to standard output
//   stdin      read standard input to its end, then write "stdin:<bytes read>"
//   sleep:MS   sleep MS milliseconds
//   argv       write every argument, argv[0] included, each as [argument]
//   env:NAME   write the variable's value as [value], or - when it is not set
//   cwd        write the current directory
//   group      write "own group" when it leads its process group, else "our group"
//   fds        write the open descriptors, ascending, separated by blanks
//   kill:SIG   raise signal SIG
//   exit:CODE  exit with CODE
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "tests/runner/standin_pattern.h"

namespace {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) std::_Exit(120);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

void Bulk(std::size_t count) {
  std::string chunk;
  for (std::size_t done = 0; done < count;) {
    std::size_t n = std::min<std::size_t>(65536, count - done);
    chunk.resize(n);
    for (std::size_t k = 0; k < n; ++k) chunk[k] = standin::PatternByte(done + k);
    WriteAll(STDOUT_FILENO, chunk);
    done += n;
  }
}

std::string OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return "no /proc/self/fd";
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string list;
  for (int fd : fds) list += (list.empty() ? "" : " ") + std::to_string(fd);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view step = argv[i];
    auto value = [&](std::string_view prefix) { return step.substr(prefix.size()); };
    if (step.starts_with("out:")) {
      WriteAll(STDOUT_FILENO, Unescape(value("out:")));
    } else if (step.starts_with("err:")) {
      WriteAll(STDERR_FILENO, Unescape(value("err:")));
    } else if (step.starts_with("bulk:")) {
      Bulk(std::stoull(std::string(value("bulk:"))));
    } else if (step == "stdin") {
      char buffer[4096];
      std::size_t total = 0;
      ssize_t n;
      while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
      WriteAll(STDOUT_FILENO, "stdin:" + std::to_string(total));
    } else if (step.starts_with("sleep:")) {
      long ms = std::stol(std::string(value("sleep:")));
      timespec pause{ms / 1000, (ms % 1000) * 1000000L};
      while (::nanosleep(&pause, &pause) != 0) {
      }
    } else if (step == "argv") {
      for (int k = 0; k < argc; ++k) WriteAll(STDOUT_FILENO, std::string("[") + argv[k] + "]");
    } else if (step == "fds") {
      WriteAll(STDOUT_FILENO, OpenDescriptors());
    } else if (step.starts_with("env:")) {
      const char* found = std::getenv(std::string(value("env:")).c_str());
      WriteAll(STDOUT_FILENO, found ? std::string("[") + found + "]" : std::string("-"));
    } else if (step == "group") {
      WriteAll(STDOUT_FILENO, ::getpgrp() == ::getpid() ? "own group" : "our group");
    } else if (step == "cwd") {
      char here[4096];
      WriteAll(STDOUT_FILENO, ::getcwd(here, sizeof here) ? here : "?");
    } else if (step.starts_with("kill:")) {
      std::signal(std::stoi(std::string(value("kill:"))), SIG_DFL);
      std::raise(std::stoi(std::string(value("kill:"))));
    } else if (step.starts_with("exit:")) {
      return std::stoi(std::string(value("exit:")));
    }
  }
  return 0;
}
