/*
 * Starts a program with fork and execv, gathers both its output streams through one pipe, and
 * reaps it once the pipe has ended. The parent keeps the whole text and also cuts it into lines
 * for onLine as data arrives. With a time limit, poll guards the reads and the child's process
 * group is killed at the deadline.
 */
#include "support/run_program.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace quel_test {

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& environment,
                      const std::function<void(const std::string&, pid_t)>& onLine,
                      double timeoutSeconds) {
  ProgramRun run;
  if (argv.empty()) return run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    if (timeoutSeconds > 0) setpgid(0, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and the parent sees status 127.
    _exit(127);
  }
  // The parent must drop its write end, or read would never see the end of the pipe.
  close(fds[1]);
  if (timeoutSeconds > 0) setpgid(pid, pid);  // whichever of the two runs first
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  std::string line;
  char buffer[4096];
  ssize_t n;
  for (;;) {
    // After the kill this block is skipped, and plain reads drain what is left in the pipe.
    if (timeoutSeconds > 0 && !run.timedOut) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{fds[0], POLLIN, 0};
      const int ready = left.count() <= 0 ? 0 : poll(&readable, 1, static_cast<int>(left.count()));
      // An interrupted wait starts over with the remaining time computed afresh.
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        run.timedOut = true;
        kill(-pid, SIGKILL);  // the pipe then ends once every holder of it has died
        continue;
      }
    }
    n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      run.output += buffer[i];
      // A line split over two reads is carried in line until its newline comes; onLine gets it
      // without the newline.
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      if (onLine) onLine(line, pid);
      line.clear();
    }
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace quel_test
