// quelmodis mask: stamps the codes of a cloud and water mask into a product on disk.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "quelModisProduction.h"
#include "quelRasterData.h"
#include "tools/quelmodis/command.h"

namespace {

using quel::cli::OpenRaster;

struct MaskArgs {
  std::string product;
  std::string mask;
  std::vector<int> codes = {255, 254, 253};
  std::string method = "auto";
};

// The same lattice: equal cell sizes and origins a whole number of cells apart.
bool SameGrid(void* a, void* b) {
  double ga[6], gb[6];
  if (qvRSGetGeoTransform(a, ga) != 0 || qvRSGetGeoTransform(b, gb) != 0) return false;
  for (int i : {1, 2, 4, 5}) {
    if (std::fabs(ga[i] - gb[i]) > 1e-9 * std::max(std::fabs(ga[i]), std::fabs(gb[i]))) {
      return false;
    }
  }
  if (ga[2] != 0 || ga[4] != 0 || ga[1] == 0 || ga[5] == 0) return false;
  const double dx = (gb[0] - ga[0]) / ga[1];
  const double dy = (gb[3] - ga[3]) / ga[5];
  return std::fabs(dx - std::round(dx)) < 1e-6 && std::fabs(dy - std::round(dy)) < 1e-6;
}

int RunMask(const MaskArgs& a) {
  std::string error;
  if (!quel::cli::OutputIsNoInput("PRODUCT", a.product, "", {a.mask}, &error)) {
    return quel::cli::Fail(error);
  }
  OpenRaster product;
  if (!product.Open(a.product, true, "product", &error)) return quel::cli::Fail(error);
  OpenRaster mask;
  if (!mask.Open(a.mask, false, "mask", &error)) return quel::cli::Fail(error);
  const bool sameGrid = a.method == "same-grid" ||
                        (a.method == "auto" && SameGrid(product.get(), mask.get()));
  const std::vector<int32_t> codes(a.codes.begin(), a.codes.end());
  const std::vector<int32_t> enabled(codes.size(), 1);
  const auto apply = sameGrid ? quelMaskByV7x : quelMaskByResample;
  const int32_t code = apply(product.get(), mask.get(), codes.data(), enabled.data(),
                             static_cast<int32_t>(codes.size()));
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

const quel::cli::RegisterCommand kRegisterMask(52, [](CLI::App& app) { AddMaskCommand(app); });

}  // namespace
