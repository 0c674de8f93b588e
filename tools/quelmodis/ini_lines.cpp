/*
 * Splits INI text into classified lines in one pass. Trimming comes first, so an indented comment
 * or header is still recognised; then a line is tried as section, as key=value, and otherwise kept
 * as stray. Malformed lines are kept, so a caller can report them by number.
 */
#include "tools/quelmodis/ini_lines.h"

#include <sstream>

namespace quel::cli {

namespace {

// A value read from a profile loses one pair of enclosing quotes, as the library reads it.
std::string Unquote(const std::string& value) {
  // Two characters are needed, or a lone quote would match itself.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::string Trim(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::vector<IniLine> ScanIni(const std::string& text) {
  std::vector<IniLine> lines;
  std::istringstream in(text);
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // Without a ']' the line falls through: "[a=b" becomes key "[a", while "[a" is stray.
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close != std::string::npos) {
        lines.push_back({IniLine::Section, number, Trim(line.substr(1, close - 1)), ""});
        continue;
      }
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      lines.push_back({IniLine::Stray, number, line, ""});
      continue;
    }
    lines.push_back(
        {IniLine::Key, number, Trim(line.substr(0, eq)), Unquote(Trim(line.substr(eq + 1)))});
  }
  return lines;
}

}  // namespace quel::cli
