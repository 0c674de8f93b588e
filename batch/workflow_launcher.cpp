/*
 * Starts the workflow program in the program folder and waits for it. The five texts are joined
 * into one Windows-style command line, checked for length and split again into an argument array,
 * so the program gets its arguments as that command line would divide them. Failures before or at
 * the start go through Failure with -1.
 */
#include "batch/workflow_launcher.h"

#include <vector>

#include "frame/install_folders.h"
#include "frame/last_error.h"
#include "quelModisProduction.h"
#include "quelSystem.h"

namespace quel {
namespace {

// Both limits count bytes without a terminating null and are inclusive: a path of 259 bytes
// passes, one of 260 is refused.
constexpr size_t kMaxProgramPath = 259;
constexpr size_t kMaxCommandLine = 2047;

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// Texts a, b, c, d, e give "a" "b" c "d" e. The third and fifth stand bare, so blanks inside them
// can make several arguments of one text, and an empty third leaves just two blanks, not an empty
// argument.
std::string WorkflowCommandLine(const char* first, const char* second, const char* third,
                                const char* fourth, const char* fifth) {
  std::string line;
  line += '"';
  line += OrEmpty(first);
  line += "\" \"";
  line += OrEmpty(second);
  line += "\" ";
  line += OrEmpty(third);
  line += " \"";
  line += OrEmpty(fourth);
  line += "\" ";
  line += OrEmpty(fifth);
  return line;
}

namespace {

int32_t LaunchWorkflow(const char* first, const char* second, const char* third, const char* fourth,
                       const char* fifth) {
  if (!fifth) return Failure(-1, "no fifth text");
  const std::string program = ProgramDir();
  if (program.empty()) return Failure(-1, "the program folder is not available");
  const std::string path = program + "/quelWorkFlow";
  if (path.size() > kMaxProgramPath) {
    return Failure(-1, "the workflow program's path is longer than " +
                           std::to_string(kMaxProgramPath) + " bytes: " + path);
  }
  const std::string line = WorkflowCommandLine(first, second, third, fourth, fifth);
  if (line.size() > kMaxCommandLine) {
    return Failure(-1, "the workflow command line is longer than " +
                           std::to_string(kMaxCommandLine) + " bytes");
  }

  // The program sees the first text where a program normally sees its own name.
  const std::vector<std::string> args = SplitWindowsCommandLine(line);
  // These pointers borrow the strings in `args`, which must stay alive and unchanged until the
  // spawn call returns.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int status = 0;  // not reported: the program's own failures are its own
  if (QuelSpawnAndWait(path.c_str(), argv.data(), 0, &status) == 0) return 0;
  return Failure(-1, "cannot start " + path);
}

}  // namespace
}  // namespace quel

// A result of 0 says that the program was started and waited for, not that it succeeded.
extern "C" QUEL_API int32_t quelWorkFlow(const char* first, const char* second, const char* third,
                                         const char* fourth, const char* fifth) {
  return quel::GuardExport<int32_t>(
      0, -1, [&] { return quel::LaunchWorkflow(first, second, third, fourth, fifth); });
}
