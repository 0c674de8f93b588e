// "A, B or C": how a message names the values a setting or an option may take. Shared by the
// library, the command-line front end and the gridding tool, so that they name them alike.
//
// Header-only and standard C++ only: the tool links GDAL but not the library.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quel::modis {

inline std::string ChoiceList(const std::vector<std::string>& choices) {
  std::string text;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    text += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
    text += choices[i];
  }
  return text;
}

}  // namespace quel::modis
