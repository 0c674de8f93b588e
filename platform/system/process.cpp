// Starting a program from an argv and waiting for it. No shell is involved.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "quelSystem.h"

extern char** environ;

namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  FileActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// The process environment with `extra` ("NAME=value") replacing or adding variables.
std::vector<char*> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = strchr(*e, '=');
    const size_t name = eq ? static_cast<size_t>(eq - *e) + 1 : strlen(*e);
    bool replaced = false;
    for (const std::string& x : extra) replaced |= x.compare(0, name, *e, name) == 0;
    if (!replaced) env.push_back(*e);
  }
  for (const std::string& x : extra) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);
  return env;
}

// How often a stoppable wait looks at its caller's stop request, and how long a child asked to
// end (SIGTERM) has before it is killed.
constexpr int kStopPollMs = 100;
constexpr auto kTermGrace = std::chrono::seconds(5);

enum class Wait { kEnded, kRunning, kFailed };

Wait Reap(pid_t pid, int* status, int options) {
  for (;;) {
    const pid_t done = waitpid(pid, status, options);
    if (done == pid) return Wait::kEnded;
    if (done == 0) return Wait::kRunning;
    if (errno != EINTR) return Wait::kFailed;
  }
}

// Waits for `pid` while `stopWanted` says no; once it says yes, asks the child to end, and kills
// it after a grace period. A descriptor for the child wakes the wait as soon as it ends; without
// one (an old kernel) the wait looks every poll period.
bool WaitStoppable(pid_t pid, int* status, const std::function<bool()>& stopWanted, bool* stopped) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  auto nap = [fd] {
    if (fd >= 0) {
      struct pollfd p {
        fd, POLLIN, 0
      };
      poll(&p, 1, kStopPollMs);
    } else {
      usleep(kStopPollMs * 1000);
    }
  };
  Wait w;
  while ((w = Reap(pid, status, WNOHANG)) == Wait::kRunning) {
    if (stopWanted()) {
      *stopped = true;
      kill(pid, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
      while ((w = Reap(pid, status, WNOHANG)) == Wait::kRunning &&
             std::chrono::steady_clock::now() < deadline)
        nap();
      if (w == Wait::kRunning) {
        kill(pid, SIGKILL);
        w = Reap(pid, status, 0);
      }
      break;
    }
    nap();
  }
  if (fd >= 0) close(fd);
  return w == Wait::kEnded;
}

int32_t SpawnAndWait(const char* program, const char* const* argv, int flags,
                     const char* stderrPath, char* const* env, QuelProcessEnd* end,
                     const std::function<bool()>& stopWanted = {}, bool* stopped = nullptr) {
  if (!argv || !argv[0]) return -1;
  if (!program) program = argv[0];
  if (!*program) return -1;

  FileActions files;
  if (!files.ready) return -1;
  if (flags & QUEL_SPAWN_NULL_STDIO) {
    if (posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0) != 0)
      return -1;
  }
  if (stderrPath && posix_spawn_file_actions_addopen(&files.actions, 2, stderrPath,
                                                     O_WRONLY | O_CREAT | O_TRUNC, 0600) != 0)
    return -1;

  // posix_spawn takes char* const[]; the texts are not modified by it.
  std::vector<char*> args;
  for (const char* const* a = argv; *a; ++a) args.push_back(const_cast<char*>(*a));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = (flags & QUEL_SPAWN_SEARCH_PATH)
                     ? posix_spawnp(&pid, program, &files.actions, nullptr, args.data(), env)
                     : posix_spawn(&pid, program, &files.actions, nullptr, args.data(), env);
  if (rc != 0) return -1;

  int status = 0;
  bool stopAsked = false;
  if (stopWanted) {
    if (!WaitStoppable(pid, &status, stopWanted, &stopAsked)) return -1;
  } else if (Reap(pid, &status, 0) != Wait::kEnded) {
    return -1;
  }
  if (stopped) *stopped = stopAsked;
  if (end) {
    end->pid = static_cast<int32_t>(pid);
    end->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return 0;
}

}  // namespace

extern "C" QUEL_API int32_t QuelSpawnAndWait(const char* program, const char* const* argv,
                                             int flags, int* exitStatus) {
  QuelProcessEnd end{};
  const int32_t rc = QuelSpawnAndWaitEnd(program, argv, flags, nullptr, &end);
  if (rc == 0 && exitStatus) *exitStatus = end.signal ? 128 + end.signal : end.exitCode;
  return rc;
}

extern "C" QUEL_API int32_t QuelSpawnAndWaitEnd(const char* program, const char* const* argv,
                                                int flags, const char* stderrPath,
                                                QuelProcessEnd* end) {
  try {
    return SpawnAndWait(program, argv, flags, stderrPath, environ, end);
  } catch (...) {
    return -1;
  }
}

namespace quel {

QUEL_API int32_t SpawnAndWaitEnd(const char* program, const char* const* argv, int flags,
                                 const char* stderrPath,
                                 const std::vector<std::string>& environment, QuelProcessEnd* end,
                                 const std::function<bool()>& stopWanted, bool* stopped) {
  try {
    if (stopped) *stopped = false;
    std::vector<char*> env = EnvironmentWith(environment);
    return SpawnAndWait(program, argv, flags, stderrPath, env.data(), end, stopWanted, stopped);
  } catch (...) {
    return -1;
  }
}

}  // namespace quel

extern "C" QUEL_API const char* QuelSignalDescription(int32_t signal) {
  // sigdescr_np is thread-safe and, unlike strsignal, never formats into a shared buffer.
  const char* text = signal > 0 ? sigdescr_np(signal) : nullptr;
  return text ? text : "unknown signal";
}
