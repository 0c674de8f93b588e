#include "tools/swath2grid/swath_input.h"

#include <cpl_string.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>

#include "swath/modis_bands.h"

namespace swath2grid {
namespace {

// An array of two or more dimensions in GDAL's multidimensional view of a file, and the HDF-EOS
// swath holding it ("" for a plain SDS).
struct ImageArray {
  std::string name, swath;
};

// HDF4 puts plain SDS in "scientific_datasets" under the root, the fields of an HDF-EOS swath in
// "swaths/<swath>/Data Fields" and "swaths/<swath>/Geolocation Fields".
void AddImageArrays(const GDALGroup& group, const std::string& swath, int depth,
                    std::vector<ImageArray>* arrays) {
  for (const std::string& name : group.GetMDArrayNames()) {
    const auto array = group.OpenMDArray(name);
    if (array && array->GetDimensionCount() >= 2) arrays->push_back({name, swath});
  }
  if (depth >= 3) return;
  for (const std::string& sub : group.GetGroupNames()) {
    const auto child = group.OpenGroup(sub);
    if (!child) continue;
    const bool is_swath = depth == 1 && swath.empty() && group.GetName() == "swaths";
    AddImageArrays(*child, is_swath ? sub : swath, depth + 1, arrays);
  }
}

std::vector<ImageArray> ImageArrays(const std::string& path) {
  std::vector<ImageArray> arrays;
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_MULTIDIM_RASTER | GDAL_OF_READONLY));
  if (!ds) return arrays;
  if (const std::shared_ptr<GDALGroup> root = ds->GetRootGroup()) AddImageArrays(*root, "", 0, &arrays);
  return arrays;
}

// What a file holds: SDS name -> subdataset path, and the file's own metadata items.
struct FileContents {
  std::map<std::string, std::string> sds;
  std::vector<std::string> metadata;
};

// The SDS come from the file's subdataset list. The HDF4 driver names plain SDS by index
// ("HDF4_SDS:UNKNOWN:"f":3", name in the description "[2x10x5] NAME (type)") and the fields of
// an HDF-EOS swath by name ("HDF4_EOS:EOS_SWATH:"f":SWATH:NAME", the description adding the
// swath after the name). `needed`: the SDS the run opens; the multidimensional view is read
// only when the list lacks one of them.
FileContents ReadContents(const std::string& path, const std::vector<std::string>& needed) {
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!ds) throw RunError("cannot open " + path);
  FileContents contents;
  for (char** item = ds->GetMetadata(); item && *item; ++item) contents.metadata.push_back(*item);
  std::map<std::string, std::string>& names = contents.sds;
  char** md = ds->GetMetadata("SUBDATASETS");
  for (int i = 1;; ++i) {
    const char* name = CSLFetchNameValue(md, CPLSPrintf("SUBDATASET_%d_NAME", i));
    if (!name) break;
    const char* desc = CSLFetchNameValue(md, CPLSPrintf("SUBDATASET_%d_DESC", i));
    std::string sds;
    const std::string d = desc ? desc : "";
    // The name is the first word after the dimensions (HDF-EOS descriptions add the swath).
    const size_t open = d.find("] ");
    if (open != std::string::npos && open + 2 < d.size() && d[open + 2] != ' ') {
      sds = d.substr(open + 2, d.find(' ', open + 2) - open - 2);
    } else {
      const std::string n = name;
      sds = n.substr(n.rfind(':') + 1);
    }
    names.emplace(sds, name);  // first of a repeated name wins
  }
  // The subdataset list leaves out a swath's geolocation fields (MOD03's Latitude and
  // Longitude): they open by swath and field name all the same. A file with one image SDS lists
  // no subdatasets: GDAL opens the file itself as that SDS.
  bool complete = !names.empty();
  for (const std::string& name : needed) complete = complete && names.count(name);
  if (complete) return contents;
  const std::vector<ImageArray> arrays = ImageArrays(path);
  for (const ImageArray& array : arrays) {
    if (!array.swath.empty())
      names.emplace(array.name, "HDF4_EOS:EOS_SWATH:\"" + path + "\":" + array.swath + ":" + array.name);
  }
  if (names.empty() && arrays.size() == 1 && ds->GetRasterCount() > 0)
    names.emplace(arrays[0].name, path);
  if (names.empty()) throw RunError(path + " holds no SDS");
  return contents;
}

std::vector<std::string> Labels(const char* text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == ',') {
      out.push_back(cur);
      cur.clear();
    } else if (!std::isspace(static_cast<unsigned char>(*p))) {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::vector<double> ReadPlane(GDALDataset* ds, const std::string& what) {
  const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
  std::vector<double> v(static_cast<size_t>(w) * h);
  if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Float64, 0, 0) !=
      CE_None)
    throw RunError("cannot read " + what);
  return v;
}

}  // namespace

SwathInput::SwathInput(const Options& o) {
  std::vector<std::string> requested;
  for (const SdsRequest& req : o.sds) requested.push_back(req.name);
  const FileContents input_file = ReadContents(o.input, requested);
  const std::vector<std::string> geo_needed = {"Latitude", "Longitude", "SolarZenith"};
  const FileContents geo_file = ReadContents(o.geolocation, geo_needed);
  const std::map<std::string, std::string>& input = input_file.sds;
  const std::map<std::string, std::string>& geo = geo_file.sds;
  for (const std::string& needed : geo_needed) {
    if (!geo.count(needed)) throw RunError(o.geolocation + " has no " + needed + " SDS");
  }
  geo_zenith_ = geo.at("SolarZenith");

  // The metadata says which satellite; the file name only when neither file's metadata does.
  platform_ = PlatformFromMetadata(input_file.metadata);
  if (platform_.name.empty()) platform_ = PlatformFromMetadata(geo_file.metadata);
  // A granule presented under another name (a link in a work folder) keeps its own name.
  std::error_code link_error;
  const std::filesystem::path target = std::filesystem::canonical(o.input, link_error);
  if (platform_.name.empty() && !link_error) platform_ = PlatformFromFileName(target.string());
  if (platform_.name.empty()) platform_ = PlatformFromFileName(o.input);

  GDALDatasetUniquePtr lat(GDALDataset::Open(geo.at("Latitude").c_str(), GDAL_OF_RASTER));
  GDALDatasetUniquePtr lon(GDALDataset::Open(geo.at("Longitude").c_str(), GDAL_OF_RASTER));
  if (!lat || !lon) throw RunError("cannot open the geolocation arrays of " + o.geolocation);
  geo_columns_ = lat->GetRasterXSize();
  geo_lines_ = lat->GetRasterYSize();
  if (lon->GetRasterXSize() != geo_columns_ || lon->GetRasterYSize() != geo_lines_)
    throw RunError("Latitude and Longitude of " + o.geolocation + " differ in size");
  if (geo_lines_ < 10 || geo_lines_ % 10 != 0 || geo_columns_ < 2)
    throw RunError(o.geolocation + ": geolocation is not made of 10-line scans");
  latitude_ = ReadPlane(lat.get(), "Latitude");
  longitude_ = ReadPlane(lon.get(), "Longitude");
  for (size_t i = 0; i < latitude_.size(); ++i) {
    if (!(std::fabs(latitude_[i]) <= 90.0) || !(std::fabs(longitude_[i]) <= 360.0)) {
      latitude_[i] = longitude_[i] = std::nan("");
    }
  }

  for (const SdsRequest& req : o.sds) {
    const auto it = input.find(req.name);
    if (it == input.end()) throw RunError(o.input + " has no SDS " + req.name);
    GDALDataset* ds = nullptr;
    for (auto& entry : open_)
      if (entry.first == req.name) ds = entry.second.get();
    if (!ds) {
      GDALDatasetUniquePtr opened(GDALDataset::Open(it->second.c_str(), GDAL_OF_RASTER));
      if (!opened) throw RunError("cannot open SDS " + req.name + " of " + o.input);
      ds = opened.get();
      open_.emplace_back(req.name, std::move(opened));
    }
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize(), n = ds->GetRasterCount();
    if (layers_.empty() && open_.size() == 1) {
      columns_ = w;
      lines_ = h;
      factor_ = w / geo_columns_;
      if ((factor_ != 1 && factor_ != 2 && factor_ != 4) || w != geo_columns_ * factor_ ||
          h != geo_lines_ * factor_)
        throw RunError("SDS " + req.name + " (" + std::to_string(w) + " x " + std::to_string(h) +
                       ") does not match the 1 km geolocation (" + std::to_string(geo_columns_) +
                       " x " + std::to_string(geo_lines_) + ") at 1, 2 or 4 times its size");
    } else if (w != columns_ || h != lines_) {
      throw RunError("SDS " + req.name + " differs in size from the first SDS");
    }
    if (req.flags.size() > static_cast<size_t>(n))
      throw UsageError("-sds: " + std::to_string(req.flags.size()) + " flags for " + req.name +
                       ", which has " + std::to_string(n) + " bands");
    if (ds->GetRasterBand(1)->GetRasterDataType() != GDT_UInt16)
      throw RunError("SDS " + req.name + " is not 16-bit unsigned");

    // The file names its bands; without band_names the known layout of the SDS does, and a
    // single-band SDS its name (EV_Band26 has no band dimension and no band_names).
    std::vector<std::string> labels = Labels(ds->GetMetadataItem("band_names"));
    if (labels.empty()) {
      if (const quel::modis::SdsLayout* known = quel::modis::FindSds(req.name)) {
        for (int slot : known->slots) labels.push_back(quel::modis::SlotLabel(slot));
      } else if (n == 1 && req.name.rfind("EV_Band", 0) == 0) {
        labels.push_back(req.name.substr(7));
      }
    }
    if (labels.size() > static_cast<size_t>(n))
      throw RunError("SDS " + req.name + " names " + std::to_string(labels.size()) +
                     " bands in band_names but has " + std::to_string(n));
    const ValidCounts valid = ValidCountsOf(ds->GetMetadataItem("valid_range"),
                                            ds->GetMetadataItem("_FillValue"), req.name);
    const std::vector<double> rs = AttributeNumbers(ds->GetMetadataItem("radiance_scales"));
    const std::vector<double> ro = AttributeNumbers(ds->GetMetadataItem("radiance_offsets"));
    const std::vector<double> fs = AttributeNumbers(ds->GetMetadataItem("reflectance_scales"));
    const std::vector<double> fo = AttributeNumbers(ds->GetMetadataItem("reflectance_offsets"));
    for (int b = 1; b <= n; ++b) {
      if (!req.all_bands && (static_cast<size_t>(b) > req.flags.size() || !req.flags[b - 1]))
        continue;
      LayerSource l;
      l.sds = req.name;
      l.band = b;
      l.label = static_cast<size_t>(b) <= labels.size() ? labels[b - 1] : std::to_string(b);
      l.band_number = quel::modis::BandOfSlot(quel::modis::SlotOfLabel(l.label));
      l.valid = valid;
      const size_t i = static_cast<size_t>(b - 1);
      if (o.physical || o.zenith_correction) {
        l.reflective = i < fs.size() && i < fo.size();
        if (l.reflective) {
          l.reflectance_scale = fs[i];
          l.reflectance_offset = fo[i];
        } else if (i < rs.size() && i < ro.size() && quel::modis::IsEmissiveBand(l.band_number)) {
          l.radiance_scale = rs[i];
          l.radiance_offset = ro[i];
          if (o.physical && !platform_.known)
            throw RunError(platform_.name.empty()
                               ? o.input + " says neither in its metadata nor in its name which "
                                           "satellite it comes from: no emissive constants for "
                                           "band " + l.label
                               : o.input + " comes from " + platform_.name +
                                     ", which is neither Terra nor Aqua: no emissive constants "
                                     "for band " + l.label);
        } else {
          throw RunError("SDS " + req.name + " band " + l.label +
                         " lacks the scales needed for -phyc/-szc");
        }
      }
      layers_.push_back(l);
    }
  }
  if (layers_.empty()) throw UsageError("-sds selects no band");
}

GDALDataset* SwathInput::Sds(const std::string& name) const {
  for (const auto& entry : open_)
    if (entry.first == name) return entry.second.get();
  throw RunError("SDS " + name + " is not open");
}

namespace {

// The band's block height when its blocks are whole lines of counts, else 0.
int WholeLineBlocks(GDALRasterBand* band, int columns) {
  int bx = 0, by = 0;
  band->GetBlockSize(&bx, &by);
  return bx == columns && by > 0 && band->GetRasterDataType() == GDT_UInt16 ? by : 0;
}

// Reads lines [first, first + lines) block by block straight into `counts`, past the block
// cache: each block is read once, so caching it would only add a copy and its allocation. A
// partial last block goes through a block of its own. False unless the lines start a block.
bool ReadWholeBlocks(GDALRasterBand* band, int columns, int first, int lines, uint16_t* counts) {
  const int by = WholeLineBlocks(band, columns);
  if (by == 0 || first % by != 0) return false;
  const size_t block = static_cast<size_t>(columns) * by;
  std::vector<uint16_t> last;
  for (int done = 0; done < lines; done += by) {
    const int rows = std::min(by, lines - done);
    uint16_t* to = counts + static_cast<size_t>(done) * columns;
    if (rows < by) {
      last.resize(block);
      to = last.data();
    }
    if (band->ReadBlock(0, (first + done) / by, to) != CE_None) return false;
    if (rows < by) {
      std::copy_n(last.data(), static_cast<size_t>(rows) * columns,
                  counts + static_cast<size_t>(done) * columns);
    }
  }
  return true;
}

}  // namespace

int SwathInput::BlockLines() const {
  GDALRasterBand* band = Sds(layers_.front().sds)->GetRasterBand(layers_.front().band);
  const int by = band ? WholeLineBlocks(band, columns_) : 0;
  return by > 0 ? std::min(by, lines_) : lines_;
}

void SwathInput::ReadLines(const LayerSource& layer, int first, int lines,
                           uint16_t* counts) const {
  GDALRasterBand* band = Sds(layer.sds)->GetRasterBand(layer.band);
  if (!band) throw RunError("cannot read band " + layer.label + " of " + layer.sds);
  if (band->GetXSize() == columns_ && band->GetYSize() == lines_ &&
      ReadWholeBlocks(band, columns_, first, lines, counts))
    return;
  if (band->RasterIO(GF_Read, 0, first, columns_, lines, counts, columns_, lines, GDT_UInt16, 0,
                     0) != CE_None)
    throw RunError("cannot read band " + layer.label + " of " + layer.sds);
}

std::vector<double> SwathInput::SolarZenith() const {
  GDALDatasetUniquePtr ds(GDALDataset::Open(geo_zenith_.c_str(), GDAL_OF_RASTER));
  if (!ds || ds->GetRasterXSize() != geo_columns_ || ds->GetRasterYSize() != geo_lines_)
    throw RunError("cannot read SolarZenith");
  const std::vector<double> scale_attr = AttributeNumbers(ds->GetMetadataItem("scale_factor"));
  const std::vector<double> fill_attr = AttributeNumbers(ds->GetMetadataItem("_FillValue"));
  const double scale = scale_attr.empty() ? 0.01 : scale_attr[0];
  const double fill = fill_attr.empty() ? -32767.0 : fill_attr[0];
  std::vector<double> z = ReadPlane(ds.get(), "SolarZenith");
  for (double& v : z) v = (v == fill || v < 0.0) ? std::nan("") : v * scale;
  return z;
}

}  // namespace swath2grid
