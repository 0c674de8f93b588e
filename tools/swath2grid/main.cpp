// swath2grid: grids MODIS Level-1B SDS layers onto a map projection (see UsageText).
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/swath2grid/count_codes.h"
#include "tools/swath2grid/grid_budget.h"
#include "tools/swath2grid/gridding_plan.h"
#include "tools/swath2grid/layer_pipeline.h"
#include "tools/swath2grid/options.h"
#include "tools/swath2grid/output_raster.h"
#include "tools/swath2grid/swath_input.h"
#include "tools/swath2grid/worker_pool.h"

namespace swath2grid {
namespace {

constexpr GIntBig kBlockCacheBytes = 64 << 20;

int Run(const Options& o) {
  RequireCodec(*o.compression);
  WorkerPool pool(RunThreadCount());
  const GridBudget budget = RunGridBudget();
  const SwathInput in(o);
  GriddingPlan plan = PlanGridding(o, in, budget, pool);
  OutputRaster out(o.output, plan.grid, plan.target, static_cast<int>(in.layers().size()),
                   o.physical, pool.threads(), *o.compression);
  if (o.keep_saturated) out.Annotate("SATURATED_VALUE", std::to_string(kSaturatedCount));
  GridLayers(o, in, &plan, &out, pool);
  out.Commit();
  return 0;
}

}  // namespace
}  // namespace swath2grid

int main(int argc, char** argv) {
  using namespace swath2grid;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const Options o = ParseOptions(args);
    if (o.help) {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
    if (o.version) {
      std::printf("swath2grid %s\n", QUEL_VERSION);
      return 0;
    }
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);
    // Output blocks are complete once their strip is written: a small block cache streams them
    // out, where GDAL's default (a share of the machine's memory) would hold the whole raster.
    if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(kBlockCacheBytes);
    return Run(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "swath2grid: %s\n(swath2grid --help lists the options)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "swath2grid: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "swath2grid: unexpected failure\n");
    return 1;
  }
}
