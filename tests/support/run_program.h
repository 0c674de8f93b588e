// Runs a program of the build as a user would, from an argv (no shell), collecting what it prints.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quel_test {

struct ProgramRun {
  int status = -1;     // exit status, 128 + signal when killed, -1 when it could not start
  std::string output;  // standard output and standard error together
  bool timedOut = false;  // killed (with what it started) when the time limit ran out
};

// argv[0] is the program's path. `environment` is set in the child only. `onLine` sees each
// line as it arrives, with the child's pid (to signal it). A positive `timeoutSeconds` runs the
// child in a process group of its own and kills the group with SIGKILL when the time runs out.
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& environment = {},
                      const std::function<void(const std::string&, pid_t)>& onLine = {},
                      double timeoutSeconds = 0);

}  // namespace quel_test
