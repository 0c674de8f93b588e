// Points the suite's logging configuration at a batch's log file.
#pragma once

#include <cstdint>
#include <string>

namespace quel {

// The text of `properties` with every line that holds "log4j.appender.F1.File = " replaced by
// that marker and `logFolder` + "/ModisBatchProc.log" with each backslash doubled. Other lines
// and every line end are kept as they are.
std::string RewriteLogProperties(const std::string& properties, const std::string& logFolder);

// Rewrites ProgramDir + "/log4cxx.properties" in place through a scratch file and a rename, so
// the file is never left half written and concurrent batches cannot mix their rewrites.
// 0 on success; -1, with nothing changed, when there is no directory record, no properties
// file, no log folder, or the new file cannot be written.
int32_t RewriteLogConfig(const char* logFolder);
inline int32_t RewriteLogConfig(const std::string& logFolder) {
  return RewriteLogConfig(logFolder.c_str());
}

}  // namespace quel
