/*
 * Repoints one appender line of the logging properties file in the program folder at a batch's
 * log. RewriteLogConfig reads the whole file, has RewriteLogProperties build the new text in
 * memory, and only then replaces the file. Reading is binary, so line ends reach the rewrite
 * unchanged.
 */
#include "batch/log_config.h"

#include <fstream>
#include <sstream>

#include "frame/install_folders.h"
#include "quelSystem.h"

namespace quel {
namespace {

const char kMarker[] = "log4j.appender.F1.File = ";
const char kLogName[] = "ModisBatchProc.log";

// A properties file reads a backslash as an escape, so a\b has to be written a\\b.
std::string DoubleBackslashes(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    out.push_back(c);
    if (c == '\\') out.push_back('\\');
  }
  return out;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets failbit on `bytes`, not badbit on `in`, so it counts as read and gives an
  // empty text.
  if (in.bad()) return false;
  *text = bytes.str();
  return true;
}

}  // namespace

std::string RewriteLogProperties(const std::string& properties, const std::string& logFolder) {
  const std::string newLine = kMarker + DoubleBackslashes(logFolder + "/" + kLogName);
  std::string out;
  out.reserve(properties.size() + newLine.size());
  size_t start = 0;
  while (start < properties.size()) {
    size_t end = properties.find('\n', start);
    const bool lastWithoutEnd = end == std::string::npos;
    if (lastWithoutEnd) end = properties.size();
    // The line end of this line: "\n", "\r\n", or none on a last line.
    size_t contentEnd = end;
    // The contentEnd > start test keeps a blank line from looking at the byte before it. For
    // "a\r\n" at 0, end is 2 and contentEnd 1, so lineEnd is "\r\n".
    if (!lastWithoutEnd && contentEnd > start && properties[contentEnd - 1] == '\r') --contentEnd;
    const std::string lineEnd =
        lastWithoutEnd ? std::string() : properties.substr(contentEnd, end + 1 - contentEnd);
    const std::string content = properties.substr(start, contentEnd - start);
    if (content.find(kMarker) != std::string::npos)
      out += newLine + (lineEnd.empty() ? "\n" : lineEnd);  // the new line always ends
    else
      out += content + lineEnd;
    start = lastWithoutEnd ? end : end + 1;
  }
  return out;
}

int32_t RewriteLogConfig(const char* logFolder) {
  try {
    if (!logFolder) return -1;
    const std::string program = ProgramDir();
    if (program.empty()) return -1;
    const std::string path = program + "/log4cxx.properties";
    std::string properties;
    if (!ReadWholeFile(path, &properties)) return -1;
    return WriteFileAtomically(path, RewriteLogProperties(properties, logFolder)) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace quel
