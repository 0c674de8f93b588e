// Starts the suite's workflow program with five texts.
#pragma once

#include <string>

namespace quel {

// The workflow program's command line: the first, second and fourth texts in double quotes, the
// third bare, blanks between them, and the fifth appended after a blank. A null among the first
// four counts as empty; a null fifth as well (the launcher itself refuses it).
std::string WorkflowCommandLine(const char* first, const char* second, const char* third,
                                const char* fourth, const char* fifth);

}  // namespace quel
