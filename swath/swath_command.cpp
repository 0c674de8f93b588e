// The gridding tool's options (as an argv and as command-line text) and the band table that
// tells which band each layer of the gridded image holds.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/install_folders.h"
#include "swath/grid_compression.h"
#include "swath/sds_list.h"
#include "swath/swath_gridding.h"

namespace quel {

namespace {

struct ToolOption {
  const char* name;
  std::string value;
  bool quoted;  // a path: in double quotes in the command-line text
};

// The options in the tool's order; both renderings come from this one list.
std::vector<ToolOption> ToolOptions(const SwathRunSettings& s, const MRTSwathParam* window) {
  std::vector<ToolOption> options = {
      {"if", s.InputFile, true},
      {"gf", s.GeoFile, true},
      {"sds", s.Sds, false},
  };
  if (window) {
    options.push_back({"oul", FormatFixed6(window->MinX) + "," + FormatFixed6(window->MaxY), false});
    options.push_back({"olr", FormatFixed6(window->MaxX) + "," + FormatFixed6(window->MinY), false});
  }
  options.push_back({"of", s.OutputFile, true});
  options.push_back({"off", s.Off, false});
  options.push_back({"kk", s.Kk, false});
  options.push_back({"oproj", s.Oproj, false});
  options.push_back({"oprm", s.Oprm, false});
  options.push_back({"osp", s.Osp, false});
  if (s.Phyc) options.push_back({"phyc", "1", false});
  if (s.Szc) options.push_back({"szc", "1", false});
  if (s.Ksat) options.push_back({"ksat", "1", false});
  // Uncompressed is the tool's own default.
  if (s.Compress != modis::kDefaultGridCodec.name) {
    options.push_back({"compress", s.Compress, false});
  }
  return options;
}

// Labels of the gridded image's layers, in layer order. Each entry's flags belong to the slots
// of its own SDS (an SDS list may leave out whole SDS and trailing bands), and the tool writes
// the layers in the order of the list, so band 26 of EV_1KM_RefSB comes before the emissive
// bands. An SDS the resolution does not have adds no layer; a flag counts only when it is "1".
std::vector<std::string> LayerLabels(int resolution, const std::string& sdsList) {
  std::array<bool, QUEL_BAND_SLOTS> flags{};
  std::vector<const modis::SdsLayout*> order;
  // The list's entries without its empty pieces: the runs refuse an unsound list before the
  // tool is started, and the table still describes what such a list names.
  for (const modis::SdsListEntry& entry : modis::ParseSdsList(sdsList).entries) {
    const modis::SdsLayout* sds = nullptr;
    for (const modis::SdsLayout& candidate : modis::kSdsLayouts) {
      if (candidate.resolution == resolution && entry.name == candidate.name) sds = &candidate;
    }
    if (!sds) continue;
    bool seen = false;
    for (const modis::SdsLayout* listed : order) seen = seen || listed == sds;
    if (!seen) order.push_back(sds);
    for (std::size_t i = 0; i < entry.flags.size() && i < sds->slots.size(); ++i) {
      if (entry.flags[i] == "1") flags[sds->slots[i]] = true;
    }
  }
  std::vector<std::string> labels;
  for (const modis::SdsLayout* sds : order) {
    for (int slot : sds->slots) {
      if (flags[slot]) labels.push_back(modis::SlotLabel(slot));
    }
  }
  return labels;
}

}  // namespace

std::vector<std::string> SwathToolArgv(const SwathRunSettings& settings,
                                       const MRTSwathParam* window) {
  std::vector<std::string> argv = {"swath2grid"};
  for (const ToolOption& option : ToolOptions(settings, window)) {
    argv.push_back(std::string("-") + option.name + "=" + option.value);
  }
  return argv;
}

std::string SwathCommandLine(const SwathRunSettings& settings, const MRTSwathParam* window) {
  std::string text = "swath2grid";
  for (const ToolOption& option : ToolOptions(settings, window)) {
    text += std::string(" -") + option.name + "=";
    text += option.quoted ? "\"" + option.value + "\"" : option.value;
  }
  return text;
}

bool WriteBandTable(int resolution, const std::string& path, const std::string& sds) {
  std::string contents = Caption(u8"投影波段号\t原波段号\r\n");
  int layer = 0;
  for (const std::string& label : LayerLabels(resolution, sds)) {
    contents += std::to_string(++layer) + "\t\t" + label + "\r\n";
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace quel
