// The SDS list of a gridding run ("NAME,f,f,...;NAME,..."): one parser for the library, which
// writes the band table from it and checks a settings file's list, and the gridding tool, which
// grids it.
//
// Header-only and standard C++ only: the tool links GDAL but not the library.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quel::modis {

// One entry: an SDS name and its band flags as written (the tool wants "0" or "1"; the band
// table counts a flag only when it is exactly "1").
struct SdsListEntry {
  std::string name;
  std::vector<std::string> flags;
};

struct SdsList {
  std::vector<SdsListEntry> entries;  // the non-empty entries, empty flags skipped
  std::string problem;                // "" when the list is sound, else why it is not
};

// An empty entry (";;", a leading or trailing ';', an entry of commas only) or an empty flag
// ("NAME,1,,1", a trailing ',') makes the list unsound: a piece left out would shift the flags
// that follow it onto other bands. The entries are still given, without the empty pieces.
inline SdsList ParseSdsList(const std::string& text) {
  SdsList list;
  auto note = [&list](const std::string& why) {
    if (list.problem.empty()) list.problem = why;
  };
  if (text.empty()) note("the SDS list is empty");
  std::size_t start = 0;
  for (int position = 1; start <= text.size(); ++position) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;

    SdsListEntry parsed;
    bool named = false;
    std::size_t piece_start = 0;
    for (int piece = 0; piece_start <= entry.size(); ++piece) {
      std::size_t piece_end = entry.find(',', piece_start);
      if (piece_end == std::string::npos) piece_end = entry.size();
      std::string value = entry.substr(piece_start, piece_end - piece_start);
      piece_start = piece_end + 1;
      if (piece == 0) {
        named = !value.empty();
        parsed.name = std::move(value);
      } else if (value.empty()) {
        if (named)
          note("entry " + std::to_string(position) + " (" + parsed.name +
               ") has an empty band flag");
      } else if (parsed.name.empty()) {
        parsed.name = std::move(value);  // ",NAME,1": the name is the first non-empty piece
      } else {
        parsed.flags.push_back(std::move(value));
      }
    }
    if (!named) {
      note(entry.find_first_not_of(',') == std::string::npos
               ? "entry " + std::to_string(position) + " of the SDS list is empty"
               : "entry " + std::to_string(position) + " of the SDS list has no SDS name");
    }
    if (!parsed.name.empty()) list.entries.push_back(std::move(parsed));
  }
  return list;
}

}  // namespace quel::modis
