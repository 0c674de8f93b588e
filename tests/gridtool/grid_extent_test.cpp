// The extent of the gridding tool's output: the swath decides it, a stray geolocation value does
// not stretch it, and a grid over the memory budget is refused before it is allocated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/raster_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/quelmodis/sample_granule.h"

// GoogleTest and HDF4 both define FAIL and SUCCEED; this file uses HDF4's.
#undef FAIL
#undef SUCCEED
#include <mfhdf.h>

namespace {

using quel_test::TempDir;

std::string Bin(const std::string& name) { return std::string(QUEL_BINARY_DIR) + "/bin/" + name; }

const std::vector<std::string> kAlbers = {
    "-oproj=3", "-oprm=0,0,25,47,105,0,0,0,0,0,0,0,0,0,0", "-osp=8"};
const std::vector<std::string> kGeographic = {"-oproj=0", "-osp=12"};
const std::vector<std::string> kNorthPolar = {"-oproj=6", "-oprm=0,0,0,0,105,90,0,0", "-osp=12"};

// A sample granule (5 scans of 250 columns), written once for the suite.
class Sample {
 public:
  static Sample& Get() {
    static Sample s;
    return s;
  }
  const TempDir& dir() const { return dir_; }
  const std::string& folder() const { return folder_; }
  const std::string& error() const { return error_; }

  static std::string File(const std::string& folder, const char* kind) {
    return folder + "/" + quel::sample::SampleBaseName() + "." + kind + ".hdf";
  }
  // The tool's argv on the granule in `folder` for the file `kind` (MOD021KM, MOD02QKM).
  static std::vector<std::string> Args(const std::string& folder, const char* kind,
                                       const char* sds, const std::string& out,
                                       const std::vector<std::string>& projection) {
    std::vector<std::string> args = {Bin("swath2grid"), "-if=" + File(folder, kind),
                                     "-gf=" + File(folder, "MOD03"), std::string("-sds=") + sds,
                                     "-of=" + out, "-kk=NN"};
    args.insert(args.end(), projection.begin(), projection.end());
    return args;
  }

 private:
  Sample() : folder_(dir_.file("granule")) {
    const quel_test::ProgramRun run = quel_test::RunProgram({Bin("quelmodis"), "sample", folder_});
    if (run.status != 0) error_ = "cannot write the sample granule: " + run.output;
  }
  TempDir dir_;
  std::string folder_;
  std::string error_;
};

// Overwrites one 1 km position of a geolocation file in place.
bool SetPosition(const std::string& mod03, int line, int sample, float lat, float lon) {
  const int32 sd = SDstart(mod03.c_str(), DFACC_WRITE);
  if (sd == FAIL) return false;
  bool ok = true;
  for (const auto& [name, value] : {std::pair{"Latitude", lat}, std::pair{"Longitude", lon}}) {
    const int32 index = SDnametoindex(sd, name);
    const int32 sds = index == FAIL ? FAIL : SDselect(sd, index);
    int32 start[2] = {line, sample}, edges[2] = {1, 1};
    float v = value;
    ok = ok && sds != FAIL && SDwritedata(sds, start, nullptr, edges, &v) != FAIL;
    if (sds != FAIL) SDendaccess(sds);
  }
  return SDend(sd) != FAIL && ok;
}

struct StrayCase {
  const char* name;
  const char* kind;
  const char* sds;
  const std::vector<std::string>* projection;
  int line, sample;  // the 1 km position made stray, inside the swath
  float lat, lon;    // a valid position far from the swath
};

// One position far from its scan neighbours (in the middle of the swath, where it cannot be part
// of the swath's outline) leaves the output grid exactly as without it.
TEST(StrayGeolocation, DoesNotStretchTheOutputGrid) {
  Sample& s = Sample::Get();
  ASSERT_EQ(s.error(), "");
  const StrayCase cases[] = {
      {"albers_1km", "MOD021KM", "EV_250_Aggr1km_RefSB,1,1", &kAlbers, 25, 125, -33.9f, 151.2f},
      {"albers_1km_south_pole", "MOD021KM", "EV_1KM_Emissive", &kAlbers, 12, 40, -89.5f, 0.0f},
      // Next to the pole opposite the projection's, millions of kilometres off the map.
      {"north_polar_1km_at_the_south_pole", "MOD021KM", "EV_1KM_Emissive", &kNorthPolar, 33, 77,
       -89.9999f, 0.0f},
      {"geographic_250m", "MOD02QKM", "EV_250_RefSB,1,1", &kGeographic, 31, 200, 64.1f, -21.9f},
  };
  for (const StrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stray = s.dir().file(std::string("stray-") + c.name);
    std::filesystem::copy(s.folder(), stray);
    ASSERT_TRUE(SetPosition(Sample::File(stray, "MOD03"), c.line, c.sample, c.lat, c.lon));

    quel_test::RasterContent out[2];
    const std::string folders[2] = {s.folder(), stray};
    for (int i = 0; i < 2; ++i) {
      const std::string path = stray + (i ? "-with" : "-without");
      const quel_test::ProgramRun run =
          quel_test::RunProgram(Sample::Args(folders[i], c.kind, c.sds, path, *c.projection));
      ASSERT_EQ(run.status, 0) << run.output;
      out[i] = quel_test::ReadRaster(path + ".tif");
      ASSERT_TRUE(out[i].ok) << path;
    }
    EXPECT_EQ(out[1].width, out[0].width);
    EXPECT_EQ(out[1].height, out[0].height);
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(out[1].transform[k], out[0].transform[k]) << k;
    // Only the cells around the stray pixel may differ.
    ASSERT_EQ(out[1].values.size(), out[0].values.size());
    size_t differing = 0;
    for (size_t i = 0; i < out[0].values.size(); ++i)
      differing += out[0].values[i] != out[1].values[i];
    EXPECT_LT(differing, 200u);
  }
}

struct BudgetCase {
  const char* name;
  const char* budget;  // SWATH2GRID_MAX_GRID_MB; nullptr leaves it unset
  std::vector<std::string> window;
  int status;
  std::vector<std::string> messages;
};

// The budget counts cells x (layers x sample size + working memory): over it the run fails
// (exit 1) with the size asked and the budget, before writing or allocating; a malformed budget
// is a usage error.
TEST(GridBudget, GridOverTheBudgetIsRefused) {
  Sample& s = Sample::Get();
  ASSERT_EQ(s.error(), "");
  const BudgetCase cases[] = {
      {"world_window", nullptr, {"-oul=-180,90", "-olr=360,-90"}, 1,
       {"54000 x 18000 cells x 38 layers of 2 bytes", "over the budget of 8192 MB (the default"}},
      {"small_budget", "1", {}, 1,
       {"cells x 38 layers of 2 bytes, about 4 MB", "over the budget of 1 MB (set by "
                                                    "SWATH2GRID_MAX_GRID_MB)"}},
      {"budget_that_fits", "64", {}, 0, {}},
      {"malformed_budget", "lots", {}, 2, {"SWATH2GRID_MAX_GRID_MB", "'lots'"}},
      {"zero_budget", "0", {}, 2, {"SWATH2GRID_MAX_GRID_MB"}},
  };
  const char* const all_1km =
      "EV_250_Aggr1km_RefSB;EV_500_Aggr1km_RefSB;EV_1KM_RefSB;EV_1KM_Emissive";
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = s.dir().file(std::string("budget-") + c.name);
    std::vector<std::string> args =
        Sample::Args(s.folder(), "MOD021KM", all_1km, out, kGeographic);
    args.insert(args.end(), c.window.begin(), c.window.end());
    std::vector<std::pair<std::string, std::string>> env;
    if (c.budget) env.emplace_back("SWATH2GRID_MAX_GRID_MB", c.budget);
    const quel_test::ProgramRun run = quel_test::RunProgram(args, env);
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const std::string& m : c.messages)
      EXPECT_NE(run.output.find(m), std::string::npos) << m << " not in: " << run.output;
    EXPECT_EQ(quel_test::FileExists(out + ".tif"), c.status == 0);
  }
}

}  // namespace
