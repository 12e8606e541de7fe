// Runs a program again and again while a process of uid 65534 swaps two names of theirs
// (renameat2 RENAME_EXCHANGE) every two milliseconds:
//
//   elevation_swap_run ROUNDS NAME1 NAME2 PROGRAM [ARGUMENTS...]
//
// Started as root for the user (as sudo starts it), the program runs with this environment;
// every run's standard output and error go to standard output, each run closed by a line
// "--- exit N".
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const int rounds = std::atoi(argv[1]);
  const pid_t swapper = ::fork();
  if (swapper < 0) return 3;
  if (swapper == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(1);
    // A short pause between swaps: some listings find one side whole, others meet a swap.
    for (;;) {
      ::renameat2(AT_FDCWD, argv[2], AT_FDCWD, argv[3], RENAME_EXCHANGE);
      ::usleep(2000);
    }
  }
  for (int round = 0; round < rounds; ++round) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(1, 2);
      ::execv(argv[4], argv + 4);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::printf("--- exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  return 0;
}
