// The SDS list shared by the library and the gridding tool: what it reads from a list, which
// lists are unsound, and a settings file whose list is unsound refused before the tool runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/last_error.h"
#include "support/temp_dir.h"
#include "swath/sds_list.h"
#include "swath/swath_gridding.h"

namespace {

using quel::modis::ParseSdsList;

struct ListCase {
  const char* text;
  const char* problem;  // a part of the reason; "" for a sound list
  std::vector<std::vector<std::string>> entries;  // name, then flags, without empty pieces
};

TEST(SdsList, EntriesAndProblems) {
  const ListCase cases[] = {
      {"EV_250_RefSB,1,1", "", {{"EV_250_RefSB", "1", "1"}}},
      {"EV_1KM_RefSB", "", {{"EV_1KM_RefSB"}}},
      {"A,0,1;B, 1", "", {{"A", "0", "1"}, {"B", " 1"}}},
      {",", "entry 1 of the SDS list is empty", {}},
      {"X;,", "entry 2 of the SDS list is empty", {{"X"}}},
      {"X;;Y", "entry 2 of the SDS list is empty", {{"X"}, {"Y"}}},
      {";X", "entry 1 of the SDS list is empty", {{"X"}}},
      {"X,1;", "entry 2 of the SDS list is empty", {{"X", "1"}}},
      {"X,1,,1", "entry 1 (X) has an empty band flag", {{"X", "1", "1"}}},
      {"X,1,", "entry 1 (X) has an empty band flag", {{"X", "1"}}},
      {",X,1", "entry 1 of the SDS list has no SDS name", {{"X", "1"}}},
      {"", "the SDS list is empty", {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.text);
    const quel::modis::SdsList list = ParseSdsList(c.text);
    if (*c.problem) {
      EXPECT_NE(list.problem.find(c.problem), std::string::npos) << list.problem;
    } else {
      EXPECT_EQ(list.problem, "");
    }
    std::vector<std::vector<std::string>> got;
    for (const quel::modis::SdsListEntry& e : list.entries) {
      got.push_back({e.name});
      got.back().insert(got.back().end(), e.flags.begin(), e.flags.end());
    }
    EXPECT_EQ(got, c.entries);
  }
}

// The default lists and the lists of parameter-record runs are sound.
TEST(SdsList, ListsTheLibraryMakesAreSound) {
  MRTSwathParam param{};
  param.BandSel1KM[27] = 1;  // band 26
  param.BandSelHKM[3] = 1;
  param.BandSelQKM[1] = 1;
  for (int r = 0; r < quel::kSwathResolutionCount; ++r) {
    EXPECT_EQ(ParseSdsList(quel::DefaultSdsList(r)).problem, "") << r;
    EXPECT_EQ(ParseSdsList(quel::SelectedSdsList(r, param)).problem, "") << r;
  }
}

// An unsound SDS setting is refused with a reason naming the section and the fault, and the
// gridding stops before the tool is started for that resolution (here the first).
TEST(SdsList, UnsoundSettingIsRefusedBeforeTheToolRuns) {
  quel_test::TempDir dir;
  const std::string in = dir.file("in"), out = dir.file("out");
  std::filesystem::create_directories(in);
  for (const char* suffix : {".MOD021KM.hdf", ".MOD02HKM.hdf", ".MOD02QKM.hdf", ".MOD03.hdf"})
    ASSERT_TRUE(quel_test::WriteFileBytes(in + "/G" + suffix, ""));
  for (const char* sds : {",", "EV_250_RefSB,1;,", "EV_250_RefSB,1;;EV_250_RefSB,1",
                          "EV_250_RefSB,1,,1"}) {
    SCOPED_TRACE(sds);
    const std::string ini = dir.file("batch.ini");
    ASSERT_TRUE(quel_test::WriteFileBytes(
        ini, std::string("[1KM_PRODUCTION_SETTING]\nSDS=") + sds + "\n"));
    quel::SwathRunSettings s;
    quel::ClearLastError();
    EXPECT_EQ(quel::ReadSwathSettings(ini, 0, &s), 0);
    const std::string reason = quel::LastError();
    EXPECT_NE(reason.find("[1KM_PRODUCTION_SETTING] SDS"), std::string::npos) << reason;
    EXPECT_NE(reason.find("empty"), std::string::npos) << reason;
    EXPECT_EQ(quel::ReadSwathSettings(ini, 1, &s), 1);  // other sections read as before

    quel::SwathGridReport report;
    EXPECT_EQ(quel::GridSwathGranule(in.c_str(), out.c_str(), ini.c_str(), nullptr, &report), 0);
    EXPECT_TRUE(report.runs.empty()) << report.runs.size() << " runs";
    EXPECT_NE(std::string(quel::LastError()), "");
  }
}

}  // namespace
