// How the library reads one settings value of a given type, and what is wrong with it.
#pragma once

#include <string>

#include "quelSettings.h"
#include "tools/quelmodis/settings_schema.h"

namespace quel::cli {

// The value the library takes for a key present in the file, and why it is not what the
// user wrote ("" when it is).
struct Reading {
  std::string value;
  std::string problem;
};

// `text` is the value as the file holds it; `ini` the file opened by the settings library.
Reading ReadSetting(const CIni& ini, const std::string& section, const KeySchema& k,
                    const std::string& text);

}  // namespace quel::cli
