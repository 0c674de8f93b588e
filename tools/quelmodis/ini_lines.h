// The lines of an INI file as the settings library sees them, with their line numbers (which
// the library does not keep): sections, key=value lines and lines that are neither.
#pragma once

#include <string>
#include <vector>

namespace quel::cli {

struct IniLine {
  enum Kind { Section, Key, Stray } kind;
  int number;
  std::string name;   // section or key, trimmed
  std::string value;  // key only: trimmed, one pair of enclosing quotes taken off
};

// Blanks (space, tab, line ends) off both ends.
std::string Trim(const std::string& text);

// Comment (';', '#') and blank lines are left out.
std::vector<IniLine> ScanIni(const std::string& text);

}  // namespace quel::cli
