#include "tools/swath2grid/swath_input.h"

#include <cpl_string.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "swath/modis_bands.h"

namespace swath2grid {
namespace {

// Names of the arrays of two or more dimensions in a file, from GDAL's multidimensional view
// of it (HDF4 puts plain SDS in a "scientific_datasets" group under the root, HDF-EOS fields
// in swaths/<swath>/Data Fields). Geolocation fields are left out: they are not what GDAL
// opens as the file itself.
void CollectImageArrays(const std::shared_ptr<GDALGroup>& group, int depth,
                        std::vector<std::string>* names) {
  for (const std::string& name : group->GetMDArrayNames()) {
    const auto array = group->OpenMDArray(name);
    if (array && array->GetDimensionCount() >= 2) names->push_back(name);
  }
  if (depth >= 3) return;
  for (const std::string& sub : group->GetGroupNames()) {
    if (sub == "Geolocation Fields") continue;
    if (auto child = group->OpenGroup(sub)) CollectImageArrays(child, depth + 1, names);
  }
}

std::vector<std::string> ImageArrayNames(const std::string& path) {
  std::vector<std::string> names;
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_MULTIDIM_RASTER | GDAL_OF_READONLY));
  if (!ds) return names;
  if (const std::shared_ptr<GDALGroup> root = ds->GetRootGroup())
    CollectImageArrays(root, 0, &names);
  return names;
}

// SDS name -> subdataset path, from the file's subdataset list. The HDF4 driver names plain
// SDS by index ("HDF4_SDS:UNKNOWN:"f":3", name in the description "[2x10x5] NAME (type)") and
// HDF-EOS fields by name (last ':' piece).
std::map<std::string, std::string> SubdatasetsByName(const std::string& path) {
  GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!ds) throw RunError("cannot open " + path);
  std::map<std::string, std::string> names;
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
  // HDF-EOS swaths list their data fields only; their geolocation fields open by name as
  // EOS_SWATH_GEOL subdatasets of the same swath.
  const std::string swath_tag = "HDF4_EOS:EOS_SWATH:";
  std::vector<std::string> swaths;
  for (const auto& entry : names) {
    const std::string& full = entry.second;
    if (full.rfind(swath_tag, 0) != 0) continue;
    const std::string swath = full.substr(swath_tag.size(), full.rfind(':') - swath_tag.size());
    if (std::find(swaths.begin(), swaths.end(), swath) == swaths.end()) swaths.push_back(swath);
  }
  for (const std::string& swath : swaths) {
    for (const char* field : {"Latitude", "Longitude"})
      names.emplace(field, "HDF4_EOS:EOS_SWATH_GEOL:" + swath + ":" + field);
  }
  // A file with one image SDS lists no subdatasets: GDAL opens the file itself as that SDS.
  if (names.empty() && ds->GetRasterCount() > 0) {
    const std::vector<std::string> images = ImageArrayNames(path);
    if (images.size() == 1) names.emplace(images[0], path);
  }
  if (names.empty()) throw RunError(path + " holds no SDS");
  return names;
}

std::vector<double> Numbers(const char* text) {
  std::vector<double> out;
  if (!text) return out;
  const std::string t = text;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == ',')) ++i;
    if (i >= t.size()) break;
    double v = 0.0;
    const auto r = std::from_chars(t.data() + i, t.data() + t.size(), v);
    if (r.ec != std::errc()) break;
    out.push_back(v);
    i = static_cast<size_t>(r.ptr - t.data());
  }
  return out;
}

std::vector<std::string> Labels(const char* text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == ',') {
      out.push_back(cur);
      cur.clear();
    } else if (*p != ' ') {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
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
  const std::map<std::string, std::string> input = SubdatasetsByName(o.input);
  const std::map<std::string, std::string> geo = SubdatasetsByName(o.geolocation);
  for (const char* needed : {"Latitude", "Longitude", "SolarZenith"}) {
    if (!geo.count(needed)) throw RunError(o.geolocation + " has no " + needed + " SDS");
  }
  geo_zenith_ = geo.at("SolarZenith");

  const std::string base = Lower(o.input.substr(o.input.find_last_of('/') + 1));
  aqua_ = base.find("myd") != std::string::npos;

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

    // The file names its bands; without band_names the known layout of the SDS does.
    std::vector<std::string> labels = Labels(ds->GetMetadataItem("band_names"));
    if (labels.empty()) {
      if (const quel::modis::SdsLayout* known = quel::modis::FindSds(req.name)) {
        for (int slot : known->slots) labels.push_back(quel::modis::SlotLabel(slot));
      }
    }
    const std::vector<double> rs = Numbers(ds->GetMetadataItem("radiance_scales"));
    const std::vector<double> ro = Numbers(ds->GetMetadataItem("radiance_offsets"));
    const std::vector<double> fs = Numbers(ds->GetMetadataItem("reflectance_scales"));
    const std::vector<double> fo = Numbers(ds->GetMetadataItem("reflectance_offsets"));
    for (int b = 1; b <= n; ++b) {
      if (!req.all_bands && (static_cast<size_t>(b) > req.flags.size() || !req.flags[b - 1]))
        continue;
      LayerSource l;
      l.sds = req.name;
      l.band = b;
      l.label = static_cast<size_t>(b) <= labels.size() ? labels[b - 1] : std::to_string(b);
      l.band_number = quel::modis::BandOfSlot(quel::modis::SlotOfLabel(l.label));
      const size_t i = static_cast<size_t>(b - 1);
      if (o.physical || o.zenith_correction) {
        l.reflective = i < fs.size() && i < fo.size();
        if (l.reflective) {
          l.reflectance_scale = fs[i];
          l.reflectance_offset = fo[i];
        } else if (i < rs.size() && i < ro.size() && quel::modis::IsEmissiveBand(l.band_number)) {
          l.radiance_scale = rs[i];
          l.radiance_offset = ro[i];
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

void SwathInput::ReadLayer(const LayerSource& layer, std::vector<uint16_t>* counts) const {
  counts->resize(static_cast<size_t>(lines_) * columns_);
  GDALRasterBand* band = Sds(layer.sds)->GetRasterBand(layer.band);
  if (!band || band->RasterIO(GF_Read, 0, 0, columns_, lines_, counts->data(), columns_, lines_,
                              GDT_UInt16, 0, 0) != CE_None)
    throw RunError("cannot read band " + layer.label + " of " + layer.sds);
}

std::vector<double> SwathInput::SolarZenith() const {
  GDALDatasetUniquePtr ds(GDALDataset::Open(geo_zenith_.c_str(), GDAL_OF_RASTER));
  if (!ds || ds->GetRasterXSize() != geo_columns_ || ds->GetRasterYSize() != geo_lines_)
    throw RunError("cannot read SolarZenith");
  const std::vector<double> scale_attr = Numbers(ds->GetMetadataItem("scale_factor"));
  const std::vector<double> fill_attr = Numbers(ds->GetMetadataItem("_FillValue"));
  const double scale = scale_attr.empty() ? 0.01 : scale_attr[0];
  const double fill = fill_attr.empty() ? -32767.0 : fill_attr[0];
  std::vector<double> z = ReadPlane(ds.get(), "SolarZenith");
  for (double& v : z) v = (v == fill || v < 0.0) ? std::nan("") : v * scale;
  return z;
}

}  // namespace swath2grid
