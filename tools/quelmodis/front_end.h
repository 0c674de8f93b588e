// The quelmodis front end as a library: the command table built afresh for each run, a run from
// an argument list, and the record a host in the same process (the Python package) reads
// instead of the terminal: the exit status, the library's code and reason of a failure, the
// warnings, what was written, and the batch's report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_driver.h"

namespace quel::cli {

struct RunRecord {
  int status = 0;       // the exit status the program would end with
  int32_t code = 0;     // the library's code of the failed call; -1 for a refused option
  std::string reason;   // the library's reason for `code` ("" when the options were refused)
  std::vector<std::string> failures;  // what was said as "quelmodis: ..." lines
  std::vector<std::string> warnings;  // settings warnings, without "quelmodis: warning: "
  std::vector<std::string> written;   // outputs reported as written
  bool stopped = false;               // the run ended on a stop request
  bool batchRan = false;
  quel::BatchReport batch;
};

// Runs one command line (without the program name). `echo` false keeps failures and warnings
// off stderr (they are in the record only), and usage errors and help likewise.
RunRecord RunArguments(const std::vector<std::string>& args, bool echo = true);

// What the commands tell the running record; used by the shared command code.
void NoteWarning(const std::string& text);
void NoteResult(int32_t code, const std::string& reason, bool stopped);
void NoteWritten(const std::string& path);
void NoteBatch(const quel::BatchReport& report);

// The command table as data, for a host that offers each command as a function.
struct OptionInfo {
  std::string name;         // long name without dashes, or the positional's name
  std::string description;
  std::string typeName;     // as --help shows it ("TEXT", "SRC:BAND", ...)
  std::string defaultText;  // the default --help shows, "" when none
  bool positional = false;
  bool required = false;
  bool flag = false;        // takes no value
  bool repeated = false;    // may be given several times (or takes several values)
  int values = 1;           // values per occurrence
};

struct CommandInfo {
  std::string name;
  std::string description;
  std::string footer;
  std::vector<OptionInfo> options;  // in declaration order
};

std::vector<CommandInfo> DescribeCommands();

}  // namespace quel::cli
