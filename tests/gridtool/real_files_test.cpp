// The gridding tool on the layouts of real Level-1B files, written as small HDF4 fixtures: plain
// SDS files and HDF-EOS swaths, with or without the uncertainty SDS, band positions and valid
// counts from the attributes, the platform from the metadata, and the saturated code kept apart.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "gridtool/hdf4_fixture.h"
#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "swath/modis_bands.h"

namespace {

using fixture::EvSds;
using fixture::File;

constexpr int kScans = 2, kColumns = 20, kLines = 10 * kScans;
constexpr double kFill = 65535.0, kSaturated = 65533.0;

std::string Swath2grid() { return std::string(QUEL_BINARY_DIR) + "/bin/swath2grid"; }

File L1b(bool eos, std::vector<fixture::Sds> sds, std::vector<fixture::Attribute> globals = {}) {
  File f;
  f.swath = "MODIS_SWATH_Type_L1B";
  f.eos = eos;
  f.sds = std::move(sds);
  f.globals = std::move(globals);
  return f;
}

struct Output {
  int status = -1;
  std::string said;
  std::vector<std::vector<double>> layers;
};

// Writes the granule (1 km file and geolocation) and grids it in geographic coordinates.
class Granule {
 public:
  // `link`: the tool is given a symbolic link of that name to the file.
  Granule(const File& l1b, const std::string& name = "A2026350_0300.MOD021KM.hdf",
          bool eos_geolocation = false, const std::string& link = "") {
    std::string error;
    input_ = dir_.file(name);
    geo_ = dir_.file("A2026350_0300.MOD03.hdf");
    ok_ = fixture::Write(input_, l1b, &error) &&
          fixture::Write(geo_, fixture::Geolocation(kScans, kColumns, eos_geolocation), &error);
    EXPECT_TRUE(ok_) << error;
    if (ok_ && !link.empty()) {
      std::error_code ec;
      std::filesystem::create_symlink(name, dir_.file(link), ec);
      ok_ = !ec;
      EXPECT_FALSE(ec) << ec.message();
      input_ = dir_.file(link);
    }
  }
  bool ok() const { return ok_; }
  std::string out(const std::string& tag) const { return dir_.file(tag); }

  Output Grid(const std::string& sds, const std::vector<std::string>& extra = {},
              const std::string& tag = "out") const {
    std::vector<std::string> argv = {Swath2grid(), "-if=" + input_, "-gf=" + geo_,
                                     "-sds=" + sds, "-of=" + out(tag), "-oproj=0", "-osp=12"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const quel_test::ProgramRun run = quel_test::RunProgram(argv);
    Output o{run.status, run.output, {}};
    for (int b = 1; run.status == 0; ++b) {
      const quel_test::RasterContent r = quel_test::ReadRaster(out(tag) + ".tif", b);
      EXPECT_TRUE(r.ok);
      if (!r.ok) break;
      o.layers.push_back(r.values);
      if (b == r.bands) break;
    }
    return o;
  }

 private:
  quel_test::TempDir dir_;
  std::string input_, geo_;
  bool ok_ = false;
};

std::string Gdalinfo(const std::string& path) {
  return quel_test::RunProgram({"/usr/bin/env", "gdalinfo", path}).output;
}

// ---- layouts ----------------------------------------------------------------------------------

struct LayoutCase {
  const char* what;
  bool eos;           // HDF-EOS swath file (GDAL lists fields by name) or plain SDS file
  bool uncertainty;   // the *_Uncert_Indexes SDS beside each EV_ SDS
  bool extra;         // SDS the tool does not grid: samples used, a QA table of another size
  const char* band_names;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

// Every layout grids to the same layers: each cell shows one pixel's counts in every layer
// (band 2 = band 1 + 1000, EV_Band26 = band 1 + 1600), and the 2-D EV_Band26 is labelled 26.
TEST_P(Layouts, ReadAlike) {
  const LayoutCase& c = GetParam();
  auto pixel = [](int l, int col) { return l * kColumns + col; };
  std::vector<fixture::Sds> sds = {
      EvSds("EV_250_Aggr1km_RefSB", "Band_250M", 2, c.band_names, true, kLines, kColumns,
            [&](int b, int l, int col) { return 1000 * (b + 1) + pixel(l, col); }),
      EvSds("EV_Band26", "", 0, "", true, kLines, kColumns,
            [&](int, int l, int col) { return 2600 + pixel(l, col); })};
  if (c.uncertainty) {
    for (const char* name : {"EV_250_Aggr1km_RefSB_Uncert_Indexes", "EV_Band26_Uncert_Indexes"}) {
      fixture::Sds ui = EvSds(name, "Band_250M", name[3] == '2' ? 2 : 0, "", false, kLines,
                              kColumns, [](int, int, int) { return 3; });
      ui.type = fixture::Type::kUInt8;
      ui.attributes = {fixture::Numbers("valid_range", fixture::Type::kUInt8, {0, 15}),
                       fixture::Numbers("_FillValue", fixture::Type::kUInt8, {255})};
      sds.push_back(ui);
    }
  }
  if (c.extra) {
    fixture::Sds used = EvSds("EV_250_Aggr1km_RefSB_Samples_Used", "Band_250M", 2, "", false,
                              kLines, kColumns, [](int, int, int) { return 16; });
    used.type = fixture::Type::kInt8;
    fixture::Sds noise;
    noise.name = "Noise in Thermal Detectors";
    noise.type = fixture::Type::kUInt8;
    noise.dims = {16, 10};
    noise.dim_names = {"number of emissive bands", "detectors per 1km band"};
    noise.values.assign(160, 1);
    sds.insert(sds.begin(), noise);
    sds.push_back(used);
  }
  const Granule g(L1b(c.eos, sds));
  ASSERT_TRUE(g.ok());
  const Output o = g.Grid("EV_250_Aggr1km_RefSB,1,1;EV_Band26");
  ASSERT_EQ(o.status, 0) << o.said;
  ASSERT_EQ(o.layers.size(), 3u);
  std::set<double> shown;
  for (size_t i = 0; i < o.layers[0].size(); ++i) {
    const double v = o.layers[0][i];
    if (v == kFill) continue;
    ASSERT_GE(v, 1000);
    ASSERT_LT(v, 1000 + kLines * kColumns);
    EXPECT_EQ(o.layers[1][i], v + 1000) << i;
    EXPECT_EQ(o.layers[2][i], v + 1600) << i;
    shown.insert(v);
  }
  EXPECT_GT(shown.size(), static_cast<size_t>(kLines * kColumns / 2));
  const std::string info = Gdalinfo(g.out("out") + ".tif");
  EXPECT_NE(info.find("Description = EV_250_Aggr1km_RefSB band 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Description = EV_Band26 band 26"), std::string::npos) << info;
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, Layouts,
    ::testing::Values(LayoutCase{"PlainWithUncertainty", false, true, false, "1,2"},
                      LayoutCase{"EosSwathWithUncertainty", true, true, false, "1,2"},
                      LayoutCase{"PlainBareWithExtraSds", false, false, true, "1, 2"},
                      LayoutCase{"EosSwathBareWithExtraSds", true, false, true, " 1 , 2"}),
    [](const auto& info) { return std::string(info.param.what); });

// A geolocation file that is an HDF-EOS swath (latitude and longitude as geolocation fields)
// serves as the plain one does.
TEST(RealFiles, EosGeolocationFile) {
  const auto count = [](int b, int l, int c) { return 1000 * (b + 1) + l * kColumns + c; };
  const File l1b = L1b(true, {EvSds("EV_250_RefSB", "Band_250M", 2, "1,2", true, kLines, kColumns, count)});
  const Granule plain(l1b), eos(l1b, "A2026350_0300.MOD021KM.hdf", true);
  ASSERT_TRUE(plain.ok() && eos.ok());
  const Output a = plain.Grid("EV_250_RefSB,1,1"), b = eos.Grid("EV_250_RefSB,1,1");
  ASSERT_EQ(a.status, 0) << a.said;
  ASSERT_EQ(b.status, 0) << b.said;
  EXPECT_EQ(a.layers, b.layers);
}

// ---- platform ---------------------------------------------------------------------------------

struct PlatformCase {
  const char* what;
  std::vector<fixture::Attribute> globals;
  const char* file_name;
  const char* platform;  // expected constants, or nullptr for a refusal
  const char* message;   // part of the refusal
  const char* link = "";  // the tool is given a link of this name
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.what; }

class Platforms : public ::testing::TestWithParam<PlatformCase> {};

// The emissive layers take the constants of the platform the metadata names (the file name only
// when no metadata says), each band by its position in band_names.
TEST_P(Platforms, ChooseTheEmissiveConstants) {
  const PlatformCase& c = GetParam();
  const double counts[2] = {5000, 6000};
  const Granule g(L1b(false,
                      {EvSds("EV_1KM_Emissive", "Band_1KM_Emissive", 2, " 32, 31", false, kLines,
                             kColumns, [&](int b, int, int) { return counts[b]; }),
                       EvSds("EV_250_Aggr1km_RefSB", "Band_250M", 2, "1,2", true, kLines,
                             kColumns, [](int, int, int) { return 1000; })},
                      c.globals),
                  c.file_name, false, c.link);
  ASSERT_TRUE(g.ok());
  const Output o = g.Grid("EV_1KM_Emissive,1,1", {"-phyc=1"});
  if (!c.platform) {
    EXPECT_EQ(o.status, 1) << o.said;
    EXPECT_NE(o.said.find(c.message), std::string::npos) << o.said;
    // Reflective layers need no platform.
    EXPECT_EQ(g.Grid("EV_250_Aggr1km_RefSB,1", {"-phyc=1"}).status, 0);
    return;
  }
  ASSERT_EQ(o.status, 0) << o.said;
  ASSERT_EQ(o.layers.size(), 2u);
  const quel::modis::Platform p = std::string(c.platform) == "Aqua" ? quel::modis::Platform::Aqua
                                                                     : quel::modis::Platform::Terra;
  const int bands[2] = {32, 31};
  for (int b = 0; b < 2; ++b) {
    const double radiance = fixture::kRadianceScale * (counts[b] - fixture::kRadianceOffset);
    const float want =
        static_cast<float>(1000.0 * quel::modis::BandBrightnessTemperature(bands[b], p, radiance));
    const quel::modis::Platform other =
        p == quel::modis::Platform::Aqua ? quel::modis::Platform::Terra : quel::modis::Platform::Aqua;
    // The two platforms' constants differ by far more than the output's rounding.
    ASSERT_GT(std::fabs(want - 1000.0 * quel::modis::BandBrightnessTemperature(bands[b], other, radiance)), 5.0);
    int cells = 0;
    for (double v : o.layers[b]) {
      if (v == kFill) continue;
      EXPECT_EQ(v, want) << "band " << bands[b];
      ++cells;
    }
    EXPECT_GT(cells, kLines * kColumns / 2);
  }
}

const char* const kTerraName = "MOD021KM.A2026350.0300.061.2026351000000.hdf";
const char* const kAquaName = "MYD021KM.A2026350.0300.061.2026351000000.hdf";

INSTANTIATE_TEST_SUITE_P(
    RealFiles, Platforms,
    ::testing::Values(
        PlatformCase{"InventoryMetadataOverTheName",
                     {fixture::Text("CoreMetadata.0", fixture::CoreMetadata("MYD021KM", "Aqua"))},
                     kTerraName, "Aqua", ""},
        PlatformCase{"InventoryMetadataTerra",
                     {fixture::Text("CoreMetadata.0", fixture::CoreMetadata("MOD021KM", "Terra"))},
                     kAquaName, "Terra", ""},
        PlatformCase{"GlobalAttribute",
                     {fixture::Text("ASSOCIATEDPLATFORMSHORTNAME", "Aqua")}, "granule.hdf", "Aqua", ""},
        PlatformCase{"PlatformAttribute", {fixture::Text("Platform", "Aqua")}, "granule.hdf", "Aqua", ""},
        PlatformCase{"AquaArchiveName", {}, kAquaName, "Aqua", ""},
        PlatformCase{"TerraOwnName", {}, "A2026350_0300.MOD021KM.hdf", "Terra", ""},
        PlatformCase{"LinkKeepsTheArchiveName", {}, kAquaName, "Aqua", "", "X.MOD021KM.hdf"},
        PlatformCase{"NothingSays", {}, "granule.hdf", nullptr, "says neither"},
        PlatformCase{"AnotherSatellite",
                     {fixture::Text("CoreMetadata.0", fixture::CoreMetadata("XXX021KM", "Envisat"))},
                     kTerraName, nullptr, "Envisat, which is neither Terra nor Aqua"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- invalid counts and the saturated code ----------------------------------------------------

// Columns repeat: a value, a count beyond the valid range the file gives, the saturated code,
// the file's own fill value, another code.
double CodedCount(int, int, int c) {
  const double pattern[5] = {1000, 25000, 65533, 4000, 65534};
  return pattern[c % 5];
}

Granule CodedGranule(bool eos = false) {
  fixture::Sds ranged = EvSds("EV_250_Aggr1km_RefSB", "Band_250M", 1, "1", true, kLines, kColumns,
                              CodedCount);
  for (fixture::Attribute& a : ranged.attributes) {
    if (a.name == "valid_range") a.numbers = {0, 20000};
    if (a.name == "_FillValue") a.numbers = {4000};
  }
  fixture::Sds bare = EvSds("EV_500_Aggr1km_RefSB", "Band_500M", 1, "3", true, kLines, kColumns,
                            CodedCount);
  std::vector<fixture::Attribute> kept;
  for (const fixture::Attribute& a : bare.attributes)
    if (a.name != "valid_range" && a.name != "_FillValue") kept.push_back(a);
  bare.attributes = kept;
  return Granule(L1b(eos, {ranged, bare}));
}

// A valid range that holds no scaled integer would make every pixel fill: refused.
TEST(Codes, ValidRangeWithoutScaledIntegersIsRefused) {
  fixture::Sds sds = EvSds("EV_250_RefSB", "Band_250M", 2, "1,2", true, kLines, kColumns,
                           [](int, int, int) { return 1000; });
  for (fixture::Attribute& a : sds.attributes)
    if (a.name == "valid_range") a.numbers = {40000, 50000};
  const Granule g(L1b(false, {sds}));
  ASSERT_TRUE(g.ok());
  const Output o = g.Grid("EV_250_RefSB");
  EXPECT_EQ(o.status, 1) << o.said;
  EXPECT_NE(o.said.find("valid_range 40000, 50000 holds no scaled integer"), std::string::npos)
      << o.said;
}

std::set<double> Values(const std::vector<double>& layer) {
  return std::set<double>(layer.begin(), layer.end());
}

// Counts the file calls invalid are fill; without the attributes the format's range holds.
// The attributes of a swath's fields are read as those of plain SDS.
TEST(Codes, ValidRangeAndFillComeFromTheFile) {
  for (const bool eos : {false, true}) {
    SCOPED_TRACE(eos ? "HDF-EOS swath" : "plain SDS");
    const Granule g = CodedGranule(eos);
    ASSERT_TRUE(g.ok());
    const Output o = g.Grid("EV_250_Aggr1km_RefSB;EV_500_Aggr1km_RefSB");
    ASSERT_EQ(o.status, 0) << o.said;
    ASSERT_EQ(o.layers.size(), 2u);
    EXPECT_EQ(Values(o.layers[0]), (std::set<double>{1000, kFill}));
    EXPECT_EQ(Values(o.layers[1]), (std::set<double>{1000, 4000, 25000, kFill}));
  }
}

// With -ksat the saturated code stays 65533 (counts and physical values) wherever the cell's
// nearest pixel is saturated, under every kernel; the rest is as without it, and no kernel
// blends the code into a value.
TEST(Codes, SaturatedKeptApartUnderEveryKernel) {
  const Granule g = CodedGranule();
  ASSERT_TRUE(g.ok());
  const double reflectance = 1000.0 * fixture::kReflectanceScale * (1000 - fixture::kReflectanceOffset);
  std::vector<double> nearest_saturated;
  for (const char* kernel : {"NN", "BI", "CC"}) {
    SCOPED_TRACE(kernel);
    const std::string kk = std::string("-kk=") + kernel;
    const Output plain = g.Grid("EV_250_Aggr1km_RefSB", {kk}, std::string("plain") + kernel);
    const Output kept = g.Grid("EV_250_Aggr1km_RefSB", {kk, "-ksat=1"}, std::string("ksat") + kernel);
    const Output phys = g.Grid("EV_250_Aggr1km_RefSB", {kk, "-ksat=1", "-phyc=1"},
                               std::string("phys") + kernel);
    ASSERT_EQ(plain.status, 0) << plain.said;
    ASSERT_EQ(kept.status, 0) << kept.said;
    ASSERT_EQ(phys.status, 0) << phys.said;
    EXPECT_EQ(Values(kept.layers[0]), (std::set<double>{1000, kSaturated, kFill}));
    std::vector<double> saturated;
    for (size_t i = 0; i < kept.layers[0].size(); ++i) {
      const bool code = kept.layers[0][i] == kSaturated;
      saturated.push_back(code);
      EXPECT_EQ(plain.layers[0][i], code ? kFill : kept.layers[0][i]) << i;
      const double p = phys.layers[0][i];
      if (code) {
        EXPECT_EQ(p, kSaturated) << i;
      } else if (kept.layers[0][i] == kFill) {
        EXPECT_EQ(p, kFill) << i;
      } else {
        EXPECT_NEAR(p, reflectance, 1e-3) << i;
      }
    }
    // The nearest pixel decides, whatever the kernel.
    if (nearest_saturated.empty()) nearest_saturated = saturated;
    EXPECT_EQ(saturated, nearest_saturated);
    const std::string info = Gdalinfo(g.out(std::string("phys") + kernel) + ".tif");
    EXPECT_NE(info.find("SATURATED_VALUE=65533"), std::string::npos) << info;
  }
  int codes = 0;
  for (double s : nearest_saturated) codes += s != 0;
  EXPECT_GT(codes, 10);
}

}  // namespace
