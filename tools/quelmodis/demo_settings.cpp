/*
 * Generates the side files of a demo batch: settings, leaf area table, logging properties and
 * land-cover raster. The three text files are assembled in memory and written by WriteText, while
 * the raster goes through the raster library. The parts depend on each other by value: the classes
 * painted by WriteDemoLandCover are the column numbers of the look-up table, and the projection in
 * the settings text, in Albers() and in kAlbersWkt must stay the same. Layer numbers are derived
 * from band labels, so they follow the default layer list.
 */
#include "tools/quelmodis/demo_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "products/formula/formula_table.h"
#include "tools/quelmodis/log_properties_template.h"
#include "quelRasterData.h"

namespace quel::cli {

namespace {

// Numbers in the C form whatever the locale, shortest text that reads back the same.
std::string Num(double value) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room and its error code is not examined.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The MODIS band each band-entry section names.
struct SectionBand {
  const char* section;
  const char* band;
};

// Section names must match those in the product definitions character for character, because
// BandOfSection compares whole strings. Bands are labels, not layer positions.
constexpr SectionBand kSectionBands[] = {
    {"NDVI Nir Red Band", "2"},  {"NDVI Red Band", "1"},      {"NDSI 4 Band", "4"},
    {"NDSI 6 Band", "6"},        {"NDWI 2 Band", "2"},        {"NDWI 4 Band", "4"},
    {"RVI Nir Red Band", "2"},   {"RVI Red Band", "1"},       {"EVI Nir Red Band", "2"},
    {"EVI Red Band", "1"},       {"EVI Blue Band", "3"},      {"VSWI Nir Red Band", "2"},
    {"VSWI Red Band", "1"},      {"VSWI 31 Band", "31"},      {"VSWI 32 Band", "32"},
    {"LST 31 Band", "31"},       {"LST 32 Band", "32"},       {"Cloud Water 1 Band", "1"},
    {"Cloud Water 2 Band", "2"}, {"Cloud Water 6 Band", "6"}, {"Cloud Water 26 Band", "26"},
    {"LST2 Nir Red Band", "2"},  {"LST2 Red Band", "1"},      {"LST2 19 Band", "19"},
    {"LST2 31 Band", "31"},      {"LST2 32 Band", "32"},      {"LAI Nir Red Band", "2"},
    {"LAI Red Band", "1"},
};

const char* BandOfSection(const char* section) {
  for (const SectionBand& entry : kSectionBands) {
    if (std::string(entry.section) == section) return entry.band;
  }
  return nullptr;
}

// A band entry section: the band's layer in the gridded 1 km image (the same position at 500 m
// and 250 m for bands 1-7), scale 0.001 from the x 1000 physical layers to reflectance or kelvin.
std::string BandSection(const char* section) {
  const char* band = BandOfSection(section);
  // In the layer order that the settings text lists, bands 13 and 14 take two layers each and 26
  // sits before 20, so band 31 becomes BandNo 33 and band 19 becomes 21. A section missing from
  // the table gets BandNo 0.
  return std::string("[") + section +
         "]\nBandNo=" + std::to_string(band ? GriddedLayerOf(0, band) : 0) +
         "\nScale=0.001\nOffset=0\n";
}

struct ProductStyle {
  const quel::formula::ProductDef* def;
  int outType;
};

// Indices come out as byte percentages; the physical quantities as float32.
const ProductStyle kFormulaProducts[] = {
    {&quel::formula::kCloud, 1}, {&quel::formula::kNdvi, 1}, {&quel::formula::kNdsi, 1},
    {&quel::formula::kNdwi, 1},  {&quel::formula::kVswi, 6}, {&quel::formula::kEvi, 6},
    {&quel::formula::kLst, 6},   {&quel::formula::kRvi, 6},
};

// Writes the band sections, then the coefficients, then the process section holding the formula,
// all from the shared product definition. The default formulas and coefficients in the file are
// therefore the ones defined there.
std::string FormulaProductSections(const ProductStyle& style) {
  const quel::formula::ProductDef& def = *style.def;
  std::string text;
  for (int i = 0; i < def.bandCount; ++i) text += BandSection(def.bands[i].section) + "\n";
  std::string lastSection;
  for (int i = 0; i < def.coefficientCount; ++i) {
    const quel::formula::CoefficientDef& c = def.coefficients[i];
    // A header is written when the section changes from the previous coefficient, so coefficients
    // of one section must be adjacent in the table or its header would appear twice.
    if (lastSection != c.section) {
      if (!lastSection.empty()) text += "\n";
      text += std::string("[") + c.section + "]\n";
      lastSection = c.section;
    }
    text += std::string(c.key) + "=" + Num(c.value) + "\n";
  }
  if (def.coefficientCount > 0) text += "\n";
  // The mask has no process section: its formula gets a section of its own, the output type goes
  // into another, and no null value or masking keys are written.
  if (def.processSection == nullptr) {  // the cloud and water mask
    text += std::string("[") + def.formulaSection + "]\n" + def.formulaKey + "=" +
            def.freshFormula +
            "\n\n[Cloud Water Out Type]\nOutType=" + std::to_string(style.outType) + "\n\n";
    return text;
  }
  text += std::string("[") + def.processSection + "]\nSetNullValue=253\nMaskCloudWater=1\n" +
          "OutType=" + std::to_string(style.outType) + "\n" + def.formulaKey + "=" +
          def.freshFormula + "\n";
  // Readers that choose by output type take this key for the non-unsigned types.
  if (def.byTypeKey != nullptr) text += std::string(def.byTypeKey) + "=" + def.freshFormula + "\n";
  return text + "\n";
}

// ---- Albers equal-area conic, ellipsoidal (GRS 1980) ----
struct AlbersConstants {
  double a, e, n, c, rho0;
};

// The q term of the ellipsoidal Albers formulas, which stands in for the sine of the latitude on a
// sphere. Latitude is in radians, and e must not be 0 because the logarithm is divided by it. At
// the equator the result is 0.
double AlbersQ(double e, double phi) {
  const double s = std::sin(phi);
  return (1.0 - e * e) *
         (s / (1.0 - e * e * s * s) - std::log((1.0 - e * s) / (1.0 + e * s)) / (2.0 * e));
}

// Radius of the parallel at phi divided by the semi-major axis, with the latitude in radians.
double AlbersM(double e, double phi) {
  const double s = std::sin(phi);
  return std::cos(phi) / std::sqrt(1.0 - e * e * s * s);
}

const AlbersConstants& Albers() {
  // Computed once on first use and shared by the many projected points; initialisation of a local
  // static is thread-safe.
  static const AlbersConstants k = [] {
    const double d2r = 3.14159265358979323846 / 180.0;
    const double a = 6378137.0, f = 1.0 / 298.257222101;
    const double e = std::sqrt(2.0 * f - f * f);
    const double m1 = AlbersM(e, 25.0 * d2r), m2 = AlbersM(e, 47.0 * d2r);
    const double q1 = AlbersQ(e, 25.0 * d2r), q2 = AlbersQ(e, 47.0 * d2r);
    const double q0 = AlbersQ(e, 0.0);
    // Cone constant from the two standard parallels, which must differ or this divides by zero.
    // With c derived from the first parallel, scale along both parallels is true.
    const double n = (m1 * m1 - m2 * m2) / (q2 - q1);
    const double c = m1 * m1 + n * q1;
    return AlbersConstants{a, e, n, c, a * std::sqrt(c - n * q0) / n};
  }();
  return k;
}

// Describes the projection that DemoAlbers computes. Parallels, meridian, origin and ellipsoid
// must be changed in both places together, otherwise the raster is labelled with a projection its
// cells do not follow.
const char* const kAlbersWkt =
    "PROJCS[\"Albers Equal Area GRS 1980\",GEOGCS[\"GRS 1980 based\",DATUM[\"GRS_1980\","
    "SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Albers_Conic_Equal_Area\"],"
    "PARAMETER[\"latitude_of_center\",0],PARAMETER[\"longitude_of_center\",105],"
    "PARAMETER[\"standard_parallel_1\",25],PARAMETER[\"standard_parallel_2\",47],"
    "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";

// Land-cover class of a sample surface: vegetation is forest in the granule's northern half and
// broadleaf crops in the south, bare soil shrubland, snow needleleaf forest (snowy mountains).
// Water, fill and the ground under the cloud band get grass and savanna.
int ClassOf(quel::sample::SampleSurface surface, double along_fraction) {
  using quel::sample::SampleSurface;
  // The numbers are the look-up table's class columns. The fraction runs from 0 in the north to 1
  // in the south, so vegetation at 0.4 is broadleaf forest (5) and at exactly 0.5 already crops
  // (3).
  switch (surface) {
    case SampleSurface::kVegetation:
      return along_fraction < 0.5 ? 5 : 3;
    case SampleSurface::kBareSoil:
      return 2;
    case SampleSurface::kSnow:
      return 6;
    case SampleSurface::kCloud:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test because buffered text may fail to reach the disk only at this flush.
  // After a failure the file can be left empty or incomplete.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

void DemoAlbers(double lon, double lat, double* x, double* y) {
  const AlbersConstants& k = Albers();
  const double d2r = 3.14159265358979323846 / 180.0;
  // Distance from the cone's apex, already in metres through the semi-major axis. At longitude 105
  // and latitude 0 it equals rho0 and the angle is 0, so x and y are both 0.
  const double rho = k.a * std::sqrt(k.c - k.n * AlbersQ(k.e, lat * d2r)) / k.n;
  const double theta = k.n * (lon - 105.0) * d2r;
  *x = rho * std::sin(theta);
  *y = k.rho0 - rho * std::cos(theta);
}

// Goes from label to slot and from slot to layer, because the order of layers in an image is not
// the numeric order of the bands.
int GriddedLayerOf(int resolution, const std::string& label) {
  return quel::modis::DefaultLayerOfSlot(resolution, quel::modis::SlotOfLabel(label));
}

// The sections are appended in a fixed order and the file is written once at the end. The
// land-cover path is stored as given, so it must make sense to the batch that later reads the
// settings.
bool WriteDemoSettings(const std::string& path, const std::string& landCoverPath,
                       std::string* error) {
  std::string text =
      "; Batch settings for the synthetic demo granule.\n"
      "; Gridding: the full default SDS list (no SDS key), physical values (PHYC=1), so the\n"
      "; 1 km layers are bands 1-12, 13lo, 13hi, 14lo, 14hi, 15-19, 26, 20-25, 27-36 and the\n"
      "; 500 m and 250 m layers bands 1-7 and 1-2, holding reflectance x 1000 and kelvin x 1000.\n"
      "; Every BandNo below is such a layer position; Scale 0.001 gives reflectance and "
      "kelvin.\n\n";
  // The three resolutions get the same block. Its OPRM values 25, 47 and 105 are the parallels and
  // the central meridian used by DemoAlbers, which is what makes the land-cover raster line up
  // with the gridded images.
  for (const char* res : {"1KM", "HKM", "QKM"}) {
    text += std::string("[") + res +
            "_PRODUCTION_SETTING]\nOFF=GEOTIFF_FMT\nKK=BI\nOPROJ=3\n"
            "OPRM=0.0,0.0,25.000000,47.000000,105.000000,0.000000,0.000000,0.000000,0.0,0.0,0.0,"
            "0.0,0.0,0.0,0.0\nOSP=8\nPHYC=1\nSZC=0\nOUT=1\n\n";
  }
  text +=
      "; Resolution flags in the order 1KM, HKM, QKM.\n"
      "[Work Flow Process Resolution]\n"
      "Cloud Water Resolution=1\nNDVI Resolution=111\nNDSI Resolution=11\nNDWI Resolution=11\n"
      "VSWI Resolution=1\nEVI Resolution=11\nLST Resolution=1\nLST2 Resolution=1\n"
      "LAI Resolution=111\nRVI Resolution=111\n\n";
  for (const ProductStyle& style : kFormulaProducts) text += FormulaProductSections(style);
  // LST2 and LAI are not in kFormulaProducts, so their band and process sections are put together
  // here without a formula.
  for (const char* section :
       {"LST2 Nir Red Band", "LST2 Red Band", "LST2 19 Band", "LST2 31 Band", "LST2 32 Band"}) {
    text += BandSection(section) + "\n";
  }
  text += "[LST2 Process Setting]\nSetNullValue=253\nMaskCloudWater=1\nOutType=6\n\n";
  text += BandSection("LAI Nir Red Band") + "\n" + BandSection("LAI Red Band") + "\n";
  // The scale of 0.01 brings NDVI stored as a percentage back to its own range: 45 becomes 0.45.
  text +=
      "[LAI Process Setting]\nSetNullValue=253\nOutType=6\nNDVI_Scale=0.01\nMaskCloudWater=1\n\n";
  text += "[LAI Land Cover]\nLandCover=" + landCoverPath + "\n";
  return WriteText(path, text, error);
}

bool WriteDemoLookUpTable(const std::string& path, std::string* error) {
  // Classes: 1 grass and cereal crops, 2 shrubland, 3 broadleaf crops, 4 savanna,
  // 5 broadleaf forest, 6 needleleaf forest; their leaf area at full cover.
  const double full[6] = {3.0, 2.0, 5.0, 3.5, 6.5, 6.0};
  std::string text = "NDVI\tGRASS\tSHRUB\tCROP\tSAVANNA\tBROADLEAF\tNEEDLELEAF\n";
  for (int row = 0; row < 20; ++row) {
    // Leaf area is evaluated at the middle of the row's interval, while the first column holds its
    // lower edge. Row 8 is labelled 0.4 and uses NDVI 0.425: cover is 0.40625, its power 1.5 about
    // 0.259, so grass gets 0.78 and broadleaf forest 1.68.
    const double ndvi = (row + 0.5) / 20.0;
    // Bare below NDVI 0.1, leaf area rising ever faster towards full cover at NDVI 0.9.
    const double cover = std::clamp((ndvi - 0.1) / 0.8, 0.0, 1.0);
    text += Num(row / 20.0);
    for (double lai : full) text += "\t" + Num(std::round(lai * std::pow(cover, 1.5) * 100) / 100);
    text += "\n";
  }
  return WriteText(path, text, error);
}

bool WriteDemoLogProperties(const std::string& path, std::string* error) {
  return WriteText(path, kLogPropertiesTemplate, error);
}

// Works in two passes, since the grid's size is unknown until every point has been projected: the
// first collects points and their extent, the second paints them into the cells.
bool WriteDemoLandCover(const std::string& path, const quel::sample::SampleOptions& options,
                        std::string* error) {
  // Every 1 km swath pixel, at 3 x 3 points inside it, projected onto the grid.
  struct Point {
    double x, y;
    int cls;
  };
  std::vector<Point> points;
  // Nine points for each of the ten lines of a scan: 10 scans of 1354 columns make 1,218,600
  // points, all held in memory until the painting pass.
  points.reserve(static_cast<size_t>(options.scans) * 10 * options.columns * 9);
  double xmin = std::numeric_limits<double>::max(), ymin = xmin;
  double xmax = -xmin, ymax = -xmin;
  for (int scan = 0; scan < options.scans; ++scan) {
    for (int line = 0; line < 10; ++line) {
      for (int sample = 0; sample < options.columns; ++sample) {
        for (int k = 0; k < 9; ++k) {
          // k counts through the 3 x 3 pattern, with k / 3 choosing the line offset and k % 3 the
          // sample offset, each -1/3, 0 or 1/3 of a pixel. For k = 5 the point lies on the middle
          // line, a third to the right.
          const quel::sample::SampleGround g = quel::sample::SampleGroundOf(
              options, scan, line + (k / 3 - 1) / 3.0, sample + (k % 3 - 1) / 3.0);
          double lat, lon, x, y;
          quel::sample::SampleLatLon(g, &lat, &lon);
          DemoAlbers(lon, lat, &x, &y);
          // A scan covers 10 km along the track, so with 10 scans a point at 40 km has the
          // fraction 0.4.
          const double along = g.along_km / (10.0 * options.scans);
          points.push_back({x, y, ClassOf(quel::sample::SampleSurfaceAt(options, g), along)});
          xmin = std::min(xmin, x);
          xmax = std::max(xmax, x);
          ymin = std::min(ymin, y);
          ymax = std::max(ymax, y);
        }
      }
    }
  }
  const double cell = 1000.0, margin = 5000.0;
  // The extent is widened first and then rounded outwards, which puts cell edges on whole
  // kilometres. A smallest x of -123456 becomes -129000 and a largest of 98765 becomes 104000,
  // giving 233 columns.
  xmin = std::floor((xmin - margin) / cell) * cell;
  ymin = std::floor((ymin - margin) / cell) * cell;
  xmax = std::ceil((xmax + margin) / cell) * cell;
  ymax = std::ceil((ymax + margin) / cell) * cell;
  const int columns = static_cast<int>(std::lround((xmax - xmin) / cell));
  const int rows = static_cast<int>(std::lround((ymax - ymin) / cell));

  // Cells no point reaches (the margin) are savanna.
  std::vector<unsigned char> classes(static_cast<size_t>(columns) * rows, 4);
  // Where several points fall into one cell, the last one in scan order decides its class.
  for (const Point& p : points) {
    const int c = static_cast<int>((p.x - xmin) / cell);
    // Rows are counted from the top edge, so row 0 is the northernmost and y is subtracted from
    // ymax.
    const int r = static_cast<int>((ymax - p.y) / cell);
    if (c >= 0 && c < columns && r >= 0 && r < rows) {
      classes[static_cast<size_t>(r) * columns + c] = static_cast<unsigned char>(p.cls);
    }
  }

  void* driver = qvRSGetDriverByName("GTiff");
  // A missing driver ends in the same null check as a failed creation, so both report the
  // library's message.
  void* dataset =
      driver ? qvRSCreate(driver, path.c_str(), columns, rows, 1, QVRS_Byte, nullptr, nullptr)
             : nullptr;
  if (dataset == nullptr) {
    *error = "cannot create " + path + ": " + qvRSGetLastErrorMsg();
    return false;
  }
  // The chain stops at the first failing step. The georeference is given the lower left corner and
  // the inverse cell size, 0.001 cells per metre.
  bool ok =
      qvRSSetNewDefaultGcpPoint(dataset, rows, columns, xmin, ymin, 1.0 / cell, 1.0 / cell) == 0 &&
      qvRSSetProjection(dataset, kAlbersWkt) == 0 &&
      qvRSRasterIO(qvRSGetRasterBand(dataset, 1), QVRS_Write, 0, 0, columns, rows, classes.data(),
                   columns, rows, QVRS_Byte, 0, 0) == 0;
  // The library's message is fetched before the close, which could replace it with another.
  if (!ok) *error = "cannot write " + path + ": " + qvRSGetLastErrorMsg();
  qvRSClose(dataset);
  return ok;
}

}  // namespace quel::cli
