// Band tables, byte for byte: the GBK header, CR LF lines, layer order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "swath/swath_gridding.h"

namespace {

// "投影波段号\t原波段号\r\n" in GBK.
const std::string kHeader =
    "\xCD\xB6\xD3\xB0\xB2\xA8\xB6\xCE\xBA\xC5\t\xD4\xAD\xB2\xA8\xB6\xCE\xBA\xC5\r\n";

std::string Table(const std::vector<std::string>& labels) {
  std::string text = kHeader;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    text += std::to_string(i + 1) + "\t\t" + labels[i] + "\r\n";
  }
  return text;
}

struct TableCase {
  const char* name;
  int resolution;
  std::string sds;
  std::vector<std::string> labels;
};

class BandTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(BandTableTest, ListsTheLayersOfTheGriddedImage) {
  const TableCase& c = GetParam();
  quel_test::TempDir dir;
  const std::string path = dir.file("X.PRJ1KM.txt");
  // An older, longer table at the path is replaced whole.
  ASSERT_TRUE(quel_test::WriteFileBytes(path, std::string(4000, 'z')));
  ASSERT_TRUE(quel::WriteBandTable(c.resolution, path, c.sds));
  EXPECT_EQ(quel_test::ReadFileBytes(path), Table(c.labels));
}

const std::vector<std::string> kDefault1km = {
    "1",  "2",  "3",  "4",  "5",    "6",    "7",    "8",    "9",  "10", "11", "12", "13lo",
    "13hi", "14lo", "14hi", "15", "16", "17", "18", "19", "26", "20", "21", "22", "23",
    "24", "25", "27", "28", "29",   "30",   "31",   "32",   "33", "34", "35", "36"};

INSTANTIATE_TEST_SUITE_P(
    Cases, BandTableTest,
    ::testing::Values(
        // Band 26 closes EV_1KM_RefSB, so it comes before the emissive bands.
        TableCase{"Default1km", 0, quel::DefaultSdsList(0), kDefault1km},
        TableCase{"DefaultHkm", 1, quel::DefaultSdsList(1), {"1", "2", "3", "4", "5", "6", "7"}},
        TableCase{"DefaultQkm", 2, quel::DefaultSdsList(2), {"1", "2"}},
        // Entries that leave out SDS or trailing bands keep their bands' own labels.
        TableCase{"Selected1_2_26_31", 0,
                  "EV_250_Aggr1km_RefSB,1,1;EV_1KM_RefSB,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1;"
                  "EV_1KM_Emissive,0,0,0,0,0,0,0,0,0,0,1",
                  {"1", "2", "26", "31"}},
        TableCase{"SelectedHkmBand4", 1, "EV_500_RefSB,0,1", {"4"}},
        TableCase{"EmissiveAlone", 0, "EV_1KM_Emissive,1,0,0,0,0,0,1", {"20", "27"}},
        // The layers follow the order of the list.
        TableCase{"ListOrder", 0, "EV_1KM_Emissive,1;EV_250_Aggr1km_RefSB,1,1", {"20", "1", "2"}},
        TableCase{"BlanksAfterCommas", 1, "EV_250_Aggr500_RefSB, 1, 1;EV_500_RefSB, 1", {}},
        TableCase{"EmptyPiecesSkipped", 2, ";;EV_250_RefSB,,1;", {"1"}},
        TableCase{"FlagsBeyondTheSdsIgnored", 2, "EV_250_RefSB,0,1,1,1", {"2"}},
        TableCase{"SdsOfAnotherResolutionIgnored", 1, "EV_250_RefSB,1,1;EV_500_RefSB,0,0,0,0,1",
                  {"7"}},
        TableCase{"EmptyList", 0, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BandTable, UncreatableFileWritesNothing) {
  quel_test::TempDir dir;
  EXPECT_FALSE(quel::WriteBandTable(0, dir.file("no/such/folder/X.txt"), quel::DefaultSdsList(0)));
  EXPECT_FALSE(quel::WriteBandTable(0, dir.path(), quel::DefaultSdsList(0)));  // a folder
}

}  // namespace
