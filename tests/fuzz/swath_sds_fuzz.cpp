// The library's side of the gridding tool: SDS lists, band labels, band tables and the
// resolution settings. The first byte chooses the resolution; the rest is read three ways: as an
// SDS list (its band table is written and checked), as a band label, and as a settings file
// (whose resolution section becomes the tool's argv and a band table).
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quelModisProduction.h"
#include "swath/swath_gridding.h"

namespace {

int LayerCount(int resolution) {
  int layers = 0;
  for (const quel::modis::SdsLayout& sds : quel::modis::kSdsLayouts) {
    if (sds.resolution == resolution) layers += sds.slots.count;
  }
  return layers;
}

// Every row after the header is "<layer>\t\t<label>\r\n", layers counted from 1, labels of bands
// the resolution holds, at most one row per layer of the default image.
void CheckBandTable(int resolution, const std::string& sds) {
  const std::string path = quel_fuzz::ScratchPath("band_table.txt");
  FUZZ_CHECK(quel::WriteBandTable(resolution, path, sds));
  const std::string table = quel_fuzz::ReadScratch(path);
  std::size_t at = table.find("\r\n");
  FUZZ_CHECK(at != std::string::npos);
  at += 2;
  int layer = 0;
  while (at < table.size()) {
    const std::size_t end = table.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string row = table.substr(at, end - at);
    const std::string prefix = std::to_string(++layer) + "\t\t";
    FUZZ_CHECK(row.compare(0, prefix.size(), prefix) == 0);
    const int slot = quel::BandSlotFromLabel(row.substr(prefix.size()));
    FUZZ_CHECK(slot >= 0 && quel::modis::DefaultLayerOfSlot(resolution, slot) > 0);
    at = end + 2;
  }
  FUZZ_CHECK(layer <= LayerCount(resolution));
}

void CheckLabel(const std::string& text) {
  const int slot = quel::BandSlotFromLabel(text);
  if (slot < 0) return;
  FUZZ_CHECK(slot < quel::modis::kBandSlotCount);
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  FUZZ_CHECK(quel::BandSlotLabel(slot) == lower);
}

void CheckSettings(int resolution, const std::string& text) {
  const std::string path = quel_fuzz::WriteScratch("settings.ini", text);
  quel::SwathRunSettings settings;
  settings.InputFile = "in.hdf";
  settings.GeoFile = "geo.hdf";
  settings.OutputFile = "out";
  // A list the tool would refuse (an empty entry or flag) is refused here too, with a reason.
  if (quel::ReadSwathSettings(path, resolution, &settings) != 1) {
    FUZZ_CHECK(*quelGetLastErrorMsg() != '\0');
    return;
  }
  FUZZ_CHECK(!settings.Sds.empty());
  const std::vector<std::string> argv = quel::SwathToolArgv(settings, nullptr);
  FUZZ_CHECK(!argv.empty() && argv[0] == "swath2grid");
  for (std::size_t i = 1; i < argv.size(); ++i) {
    FUZZ_CHECK(argv[i].size() > 1 && argv[i][0] == '-' && argv[i].find('=') != std::string::npos);
  }
  (void)quel::SwathCommandLine(settings, nullptr);
  CheckBandTable(resolution, settings.Sds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int resolution = data[0] % quel::kSwathResolutionCount;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckBandTable(resolution, text);
  CheckLabel(text);
  CheckSettings(resolution, text);
  return 0;
}
