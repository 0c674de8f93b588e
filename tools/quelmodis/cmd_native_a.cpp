// quelmodis lai | lai-by-ndvi | lst2 | mask: the natively computed single-date products and the
// application of a cloud and water mask to a product on disk.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "products/native/lst2.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "tools/quelmodis/command.h"

namespace {

using quel::cli::OpenRaster;
using quel::cli::OutputOptions;

// ---- lai, lai-by-ndvi ----

struct LaiArgs {
  // Filled by the option parser. The two option pointers stay null for lai-by-ndvi, which
  // registers no band options, so they may be dereferenced just on the lai path.
  std::string source;
  std::string table;
  std::string landCover;
  std::string paramFile;
  int red = 1;
  int nir = 2;
  CLI::Option* redOption = nullptr;
  CLI::Option* nirOption = nullptr;
  OutputOptions out;
};

// Serves both LAI commands. Output options, look-up table and rasters are checked before an export
// is called, so a bad argument ends the run with a message naming it. The OpenRaster locals close
// their handles on each return path.
int RunLai(LaiArgs& a, bool byNdvi) {
  std::string error;
  if (!a.out.Resolve(&error)) return quel::cli::Fail(error);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(a.table, ec)) {
    return quel::cli::Fail("no such look-up table file: " + a.table);
  }
  OpenRaster source;
  if (!source.Open(a.source, false, "raster", &error)) return quel::cli::Fail(error);
  OpenRaster cover;
  // An empty --landcover leaves cover unopened. The tests of cover.get() below then treat the land
  // cover as not given and ask for a parameter file instead.
  if (!a.landCover.empty() && !cover.Open(a.landCover, false, "land cover", &error)) {
    return quel::cli::Fail(error);
  }
  const char* paramFile = a.paramFile.empty() ? nullptr : a.paramFile.c_str();
  const std::string& driver = a.out.resolvedDriver;
  const auto type = static_cast<QVRSDataType>(a.out.resolvedType);
  // This branch has to return before the band options are looked at: for lai-by-ndvi redOption and
  // nirOption are null. The land cover must come from either the option or the parameter file, so
  // having neither is refused here.
  if (byNdvi) {
    if (!cover.get() && !paramFile) {
      return quel::cli::Fail("lai-by-ndvi needs --landcover or a --param-file naming one");
    }
    return quel::cli::ReportResult(
        "lai-by-ndvi",
        quelLaiByNdvi(source.get(), cover.get(), a.out.path.c_str(), driver.c_str(), type,
                      a.table.c_str(), paramFile, nullptr),
        a.out.path);
  }
  // count() tells a typed option from its default, which the values cannot: --red 1 counts as
  // given although 1 is the default. One of the two is enough, and the other then keeps its
  // default.
  const bool bandsGiven = a.redOption->count() > 0 || a.nirOption->count() > 0;
  if (bandsGiven && !cover.get()) {
    return quel::cli::Fail("--red and --nir need --landcover: with band numbers the land cover "
                         "is not taken from the parameter file");
  }
  if (!cover.get() && !paramFile) {
    return quel::cli::Fail("lai needs --landcover or a --param-file naming one");
  }
  // Band numbers go along when given, or when there is no parameter file to read them from.
  const tagLaiParam bands{a.red, a.nir};
  // The condition groups as (bandsGiven or no parameter file). With --red 3 alone the record is
  // {3, 2} and is passed; with just a parameter file the pointer is null; with neither, the
  // defaults {1, 2} go along.
  const tagLaiParam* param = bandsGiven || !paramFile ? &bands : nullptr;
  return quel::cli::ReportResult(
      "lai",
      quelLaiProduction(source.get(), cover.get(), a.out.path.c_str(), driver.c_str(), type,
                        a.table.c_str(), paramFile, param, nullptr),
      a.out.path);
}

// The argument record is shared with the callback because parsing happens after this function has
// returned; the options hold references into it, so it must live as long as the command does.
void AddLaiCommand(CLI::App& app, bool byNdvi) {
  auto args = std::make_shared<LaiArgs>();
  CLI::App* cmd = app.add_subcommand(
      byNdvi ? "lai-by-ndvi" : "lai",
      byNdvi ? "Leaf area index from an NDVI product (percent) and a land-cover raster"
             : "Leaf area index from the red and near-infrared bands and a land-cover raster");
  cmd->add_option(byNdvi ? "NDVI" : "IMAGE", args->source,
                  byNdvi ? "NDVI product (band 1; 253 no data, 254 water, 255 cloud)"
                         : "Image with red and near-infrared bands")
      ->required();
  quel::cli::AddOutputOptions(cmd, &args->out, "float32");
  cmd->add_option("--table", args->table,
                  "Look-up table: a header line, then 20 NDVI rows of 7 numbers (column n the "
                  "value of land-cover class n)")
      ->required();
  cmd->add_option("--landcover", args->landCover,
                  "Land-cover raster of 1 km cells (classes 1-6); default: \"LandCover\" of "
                  "\"LAI Land Cover\" in the parameter file");
  cmd->add_option("--param-file", args->paramFile,
                  "Parameter file (INI), only read: bands, \"SetNullValue\", \"NDVI_Scale\", "
                  "\"LandCover\"");
  if (!byNdvi) {
    args->redOption = cmd->add_option("--red", args->red, "Red band number (default 1)")
                          ->group("Bands");
    args->nirOption = cmd->add_option("--nir", args->nir, "Near-infrared band number (default 2)")
                          ->group("Bands");
  }
  // The callback holds a copy of the shared pointer, which keeps the record alive, and passes the
  // run's status on as the exit code.
  cmd->callback([args, byNdvi]() { quel::cli::SetExitCode(RunLai(*args, byNdvi)); });
}

// ---- lst2 ----

struct Lst2Args {
  std::string source;
  std::string paramFile;
  OutputOptions out;
  // NIR, red, 19, 31, 32 as in Lst2Param, with the sections holding them.
  int bands[5] = {2, 1, 21, 33, 34};
  // Filled in the order of bands; RunLst2 calls count() on all five, so they must be registered
  // before it runs.
  CLI::Option* options[5] = {};
};

// Indexed like Lst2Args::bands and the names in AddLst2Command. A change of order in one of them
// has to be made in the others, or messages and help would name the wrong band.
const char* const kLst2Sections[5] = {"LST2 Nir Red Band", "LST2 Red Band", "LST2 19 Band",
                                      "LST2 31 Band", "LST2 32 Band"};

// Settles the five band numbers first, checks them against the source, and then decides whether to
// hand them over or leave them to the parameter file.
int RunLst2(Lst2Args& a) {
  std::string error;
  if (!a.out.Resolve(&error)) return quel::cli::Fail(error);
  OpenRaster source;
  if (!source.Open(a.source, false, "raster", &error)) return quel::cli::Fail(error);
  bool given = false;
  // One typed band option is enough to make the whole record go along further down.
  for (CLI::Option* o : a.options) given = given || o->count() > 0;
  // Options override the band numbers the product would use with this parameter file.
  const char* paramFile = a.paramFile.empty() ? nullptr : a.paramFile.c_str();
  const Lst2Settings values = quel::PreviewLst2Settings(paramFile);
  const int32_t inUse[5] = {values.Nir.BandNo, values.Red.BandNo, values.Band19.BandNo,
                            values.Band31.BandNo, values.Band32.BandNo};
  int bands[5];
  // Merges band by band. With --nir 5 and a parameter file, the near-infrared band becomes 5 while
  // the other four keep the numbers from the preview, so overriding one band does not reset the
  // rest.
  for (int k = 0; k < 5; ++k) bands[k] = a.options[k]->count() > 0 ? a.bands[k] : inUse[k];
  const int count = qvRSGetRasterCount(source.get());
  for (int k = 0; k < 5; ++k) {
    // Band numbers start at 1, so 0 and count + 1 are both refused. The check covers previewed
    // numbers too, and the message names the section so that a wrong entry in the parameter file
    // can be found.
    if (bands[k] < 1 || bands[k] > count) {
      return quel::cli::Fail("band " + std::to_string(bands[k]) + " (\"" + kLst2Sections[k] +
                           "\") is not in " + a.source + ", which has " + std::to_string(count) +
                           " bands");
    }
  }
  const Lst2Param record{bands[0], bands[1], bands[2], bands[3], bands[4]};
  // With a parameter file and no band option the pointer is null and the product reads its own
  // bands; the merged numbers have then served just for the range check. Otherwise the complete
  // record is passed.
  const Lst2Param* param = given || !paramFile ? &record : nullptr;
  return quel::cli::ReportResult(
      "lst2",
      quelLst2Production(source.get(), nullptr, a.out.path.c_str(), a.out.resolvedDriver.c_str(),
                         static_cast<QVRSDataType>(a.out.resolvedType), paramFile, param,
                         nullptr),
      a.out.path);
}

void AddLst2Command(CLI::App& app) {
  auto args = std::make_shared<Lst2Args>();
  CLI::App* cmd = app.add_subcommand(
      "lst2", "Land-surface temperature pixel by pixel from red, NIR and bands 19, 31 and 32");
  cmd->add_option("SRC", args->source, "Source image with the five bands")->required();
  quel::cli::AddOutputOptions(cmd, &args->out, "float32");
  cmd->add_option("--param-file", args->paramFile,
                  "Parameter file (INI): read when it exists (scales, offsets, bands), else "
                  "created with the fresh values");
  // Same order as bands and kLst2Sections, since the loop below uses one index for all of them.
  // The defaults shown in the help come from the initial values of bands.
  const char* names[5] = {"--nir", "--red", "--b19", "--b31", "--b32"};
  const char* meanings[5] = {"near-infrared band", "red band", "band 19", "band 31", "band 32"};
  for (int k = 0; k < 5; ++k) {
    args->options[k] =
        cmd->add_option(names[k], args->bands[k],
                        std::string("Number of the ") + meanings[k] + " (\"" + kLst2Sections[k] +
                            "\"; default " + std::to_string(args->bands[k]) + ")")
            ->group("Bands");
  }
  cmd->footer("Band options override the parameter file for this run only; scales and offsets "
              "always come from the file (or the fresh values).");
  cmd->callback([args]() { quel::cli::SetExitCode(RunLst2(*args)); });
}

// ---- mask ----

struct MaskArgs {
  std::string product;
  std::string mask;
  // The default codes to stamp; a --codes list replaces them as a whole rather than adding to
  // them.
  std::vector<int> codes = {255, 254, 253};
  std::string method = "auto";
};

// The same lattice: equal cell sizes and origins a whole number of cells apart.
bool SameGrid(void* a, void* b) {
  // A raster without a readable geotransform counts as not sharing a grid, so auto falls back to
  // resampling.
  double ga[6], gb[6];
  if (qvRSGetGeoTransform(a, ga) != 0 || qvRSGetGeoTransform(b, gb) != 0) return false;
  // Elements 0 and 3, the origins, are left out because they may differ by whole cells. The
  // tolerance is relative: for cells of 0.01 a difference up to 1e-11 passes. Two zero terms
  // compare equal because 0 is not greater than 0.
  for (int i : {1, 2, 4, 5}) {
    if (std::fabs(ga[i] - gb[i]) > 1e-9 * std::max(std::fabs(ga[i]), std::fabs(gb[i]))) {
      return false;
    }
  }
  // Refuses rotated grids and must precede the divisions below, which need cell sizes other than
  // zero. Testing the first raster is enough, since the loop has already matched the second to it.
  if (ga[2] != 0 || ga[4] != 0 || ga[1] == 0 || ga[5] == 0) return false;
  // The origin offset in cells. With cells of 0.01, origins 0.03 apart give 3 and pass, while
  // 0.035 gives 3.5 and fails. The extents themselves are not compared.
  const double dx = (gb[0] - ga[0]) / ga[1];
  const double dy = (gb[3] - ga[3]) / ga[5];
  return std::fabs(dx - std::round(dx)) < 1e-6 && std::fabs(dy - std::round(dy)) < 1e-6;
}

// The product is opened for update and stamped in place, which is why there is no output option
// and the report names the product itself.
int RunMask(const MaskArgs& a) {
  std::string error;
  OpenRaster product;
  if (!product.Open(a.product, true, "product", &error)) return quel::cli::Fail(error);
  OpenRaster mask;
  if (!mask.Open(a.mask, false, "mask", &error)) return quel::cli::Fail(error);
  // An explicit same-grid or resample is taken at its word; the grids are compared just for auto.
  const bool sameGrid = a.method == "same-grid" ||
                        (a.method == "auto" && SameGrid(product.get(), mask.get()));
  const std::vector<int32_t> codes(a.codes.begin(), a.codes.end());
  // The exports take a parallel array of on/off flags beside the codes. The codes listed by the
  // user are all wanted, so each flag is 1 and both arrays have the same length.
  const std::vector<int32_t> enabled(codes.size(), 1);
  // Both exports share one signature, so the choice can be made once and the call written once.
  const auto apply = sameGrid ? quelMaskByV7x : quelMaskByResample;
  const int32_t code = apply(product.get(), mask.get(), codes.data(), enabled.data(),
                             static_cast<int32_t>(codes.size()));
  // The label names the method that ran, which shows the user what auto decided.
  return quel::cli::ReportResult(std::string("mask (") + (sameGrid ? "same-grid" : "resample") + ")",
                               code, a.product);
}

void AddMaskCommand(CLI::App& app) {
  auto args = std::make_shared<MaskArgs>();
  CLI::App* cmd = app.add_subcommand(
      "mask", "Stamp the cloud (255), water (254) and no-data (253) cells of a mask into every "
              "band of a product, in place");
  cmd->add_option("PRODUCT", args->product, "Product raster, changed in place")->required();
  cmd->add_option("MASK", args->mask, "Cloud and water mask (band 1)")->required();
  // The delimiter splits 255,254 into two codes. The default string is for the help text; the
  // values used without the option are those in MaskArgs.
  cmd->add_option("--codes", args->codes, "Mask codes to stamp, comma separated")
      ->delimiter(',')
      ->default_str("255,254,253");
  cmd->add_option("--method", args->method,
                  "same-grid (cell by cell), resample (row by row over the overlap), or auto: "
                  "same-grid when both rasters share one grid")
      ->check(CLI::IsMember({"auto", "same-grid", "resample"}))
      ->default_str("auto");
  cmd->callback([args]() { quel::cli::SetExitCode(RunMask(*args)); });
}

// A namespace-scope object whose construction hands the lambda to the command registry, so no call
// from main is needed here. lai and lai-by-ndvi share one function and differ by the flag.
const quel::cli::RegisterCommand kRegisterNativeA(50, [](CLI::App& app) {
  AddLaiCommand(app, false);
  AddLaiCommand(app, true);
  AddLst2Command(app);
  AddMaskCommand(app);
});

}  // namespace
