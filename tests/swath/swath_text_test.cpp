// SDS lists, projection parameters, band labels, the tool's options and the production sections.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "swath/swath_gridding.h"

namespace {

// A count of zero or less gives an empty string. Callers use it to build long runs of ",0" or
// ",1", so the flag count can be read straight from the argument.
std::string Repeat(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// Clears every byte, so no band is selected and every number is zero until a test sets it. The
// memset is valid only while MRTSwathParam stays a plain data struct; a member with a constructor,
// such as std::string, would be overwritten.
MRTSwathParam ZeroParam() {
  MRTSwathParam param;
  std::memset(&param, 0, sizeof param);
  return param;
}

// Fifteen values in all: two fixed zeros, the six projection parameters with six decimals, then
// seven fixed zeros. The fixed ones are written "0.0" and the parameters "0.000000", and
// comparisons against this text depend on that difference.
const std::string kDefaultOprm =
    "0.0,0.0,25.000000,47.000000,105.000000,0.000000,0.000000,0.000000,"
    "0.0,0.0,0.0,0.0,0.0,0.0,0.0";

TEST(SdsList, DefaultListsHoldEveryBandOfEverySds) {
  // The 1 km list carries 2 + 5 + 15 + 16 = 38 flags, one for each band slot from 0 to 37.
  EXPECT_EQ(quel::DefaultSdsList(0),
            "EV_250_Aggr1km_RefSB" + Repeat(",1", 2) + ";EV_500_Aggr1km_RefSB" +
                Repeat(",1", 5) + ";EV_1KM_RefSB" + Repeat(",1", 15) + ";EV_1KM_Emissive" +
                Repeat(",1", 16));
  EXPECT_EQ(quel::DefaultSdsList(1), "EV_250_Aggr500_RefSB,1,1;EV_500_RefSB,1,1,1,1,1");
  EXPECT_EQ(quel::DefaultSdsList(2), "EV_250_RefSB,1,1");
  // A resolution outside 0 to 2 gives an empty list rather than falling back to one of the others.
  EXPECT_EQ(quel::DefaultSdsList(3), "");
  EXPECT_EQ(quel::DefaultSdsList(-1), "");
}

// The name becomes part of the gtest test name, so it must be unique and hold only letters, digits
// and underscores.
struct SelectedCase {
  const char* name;
  int resolution;
  std::vector<int> slots;  // selected in that resolution's array
  std::string expected;
};

class SelectedSdsListTest : public ::testing::TestWithParam<SelectedCase> {};

// An SDS without a selected band is left out altogether. In the others, zeros before a selected
// band stay, because a flag's position names its band, while flags after the last selected one are
// dropped.
TEST_P(SelectedSdsListTest, FlagsUpToTheLastSelectedBandOfEachUsedSds) {
  const SelectedCase& c = GetParam();
  MRTSwathParam param = ZeroParam();
  // The order must follow the resolution numbers: 0 is 1 km, 1 is HKM, 2 is QKM. There is no entry
  // for 3, so the case with an unknown resolution has to keep its slot list empty.
  int32_t* arrays[3] = {param.BandSel1KM, param.BandSelHKM, param.BandSelQKM};
  for (int slot : c.slots) arrays[c.resolution][slot] = 1;
  EXPECT_EQ(quel::SelectedSdsList(c.resolution, param), c.expected);
}

// Slots follow band order, but band 26 is stored in EV_1KM_RefSB. Slots 7 to 20 fill its first
// fourteen flags, so slot 13 is the seventh and slot 27 the fifteenth. EV_1KM_Emissive takes slots
// 21 to 26 and then 28 to 37, which makes slot 32 (band 31) its eleventh flag. One HKM case writes
// slots 27 and 32, so BandSelHKM needs at least 33 entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedSdsListTest,
    ::testing::Values(
        SelectedCase{"Bands1And2", 0, {0, 1}, "EV_250_Aggr1km_RefSB,1,1"},
        SelectedCase{"Band26Only", 0, {27}, "EV_1KM_RefSB" + Repeat(",0", 14) + ",1"},
        SelectedCase{"Bands1_2_26_31", 0, {0, 1, 27, 32},
                     "EV_250_Aggr1km_RefSB,1,1;EV_1KM_RefSB" + Repeat(",0", 14) +
                         ",1;EV_1KM_Emissive" + Repeat(",0", 10) + ",1"},
        SelectedCase{"Band2OnlyKeepsLeadingZero", 0, {1}, "EV_250_Aggr1km_RefSB,0,1"},
        SelectedCase{"Band13hi", 0, {13}, "EV_1KM_RefSB,0,0,0,0,0,0,1"},
        SelectedCase{"Band36IsLastEmissive", 0, {37}, "EV_1KM_Emissive" + Repeat(",0", 15) + ",1"},
        SelectedCase{"HkmSlot3IsBand4", 1, {3}, "EV_500_RefSB,0,1"},
        SelectedCase{"HkmSlot4IsBand5", 1, {4}, "EV_500_RefSB,0,0,1"},
        SelectedCase{"HkmIgnoresSlotsItHasNot", 1, {27, 32}, ""},
        SelectedCase{"QkmBand2", 2, {1}, "EV_250_RefSB,0,1"},
        SelectedCase{"NothingSelected", 0, {}, ""},
        SelectedCase{"UnknownResolution", 3, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Oprm, FilledWithSixDecimalsWhateverTheLocale) {
  // The test main runs under a comma-decimal locale where one is installed.
  EXPECT_EQ(quel::DefaultOprm(), kDefaultOprm);
  // The values probe the formatting: 0.0000004 rounds to zero at six decimals, its negative keeps
  // the minus sign as -0.000000, 1e6 must not turn into exponent notation, and 123.4567891 loses
  // its seventh decimal.
  const double params[6] = {-3.5, 0.0000004, 1e6, -0.0000004, 123.4567891, 0.5};
  EXPECT_EQ(quel::FormatOprm(params),
            "0.0,0.0,-3.500000,0.000000,1000000.000000,-0.000000,123.456789,0.500000,"
            "0.0,0.0,0.0,0.0,0.0,0.0,0.0");
}

// Bands 13 and 14 each take two slots, lo and hi. Up to band 12 the slot is the band number minus
// one; from band 15 on it is the band number plus one, so band 26 is slot 27.
TEST(BandSlot, LabelsAndTheirInverse) {
  const struct {
    int slot;
    const char* label;
  } cases[] = {{0, "1"},     {11, "12"},   {12, "13lo"}, {13, "13hi"}, {14, "14lo"},
               {15, "14hi"}, {16, "15"},   {27, "26"},   {28, "27"},   {37, "36"}};
  for (const auto& c : cases) {
    EXPECT_EQ(quel::BandSlotLabel(c.slot), c.label) << c.slot;
    EXPECT_EQ(quel::BandSlotFromLabel(c.label), c.slot) << c.label;
  }
  // Letter case is ignored when reading a label, though labels are written in lower case.
  EXPECT_EQ(quel::BandSlotFromLabel("13HI"), 13);
  // Plain "13" and "14" are refused because they don't say which of the two slots is meant. A
  // trailing space or a leading zero is refused too, so the text must match a label exactly apart
  // from case.
  for (const char* bad : {"", "0", "13", "14", "37", "x", "1 ", "01"}) {
    EXPECT_EQ(quel::BandSlotFromLabel(bad), -1) << '"' << bad << '"';
  }
  EXPECT_EQ(quel::BandSlotLabel(-1), "");
  EXPECT_EQ(quel::BandSlotLabel(38), "");
}

// The paths hold a space and an apostrophe on purpose, to exercise quoting. Phyc, Szc, Ksat and
// Compress keep the struct's defaults, and the tests expect no option for them in that state.
quel::SwathRunSettings SampleSettings() {
  quel::SwathRunSettings s;
  s.InputFile = "/d/in x/X.MOD02QKM.hdf";
  s.GeoFile = "/d/in x/X.MOD03.hdf";
  s.Sds = "EV_250_RefSB,1,1";
  s.OutputFile = "/o/it's/X.PRJQKM";
  s.Off = "GEOTIFF_FMT";
  s.Kk = "NN";
  s.Oproj = "3";
  s.Oprm = kDefaultOprm;
  s.Osp = "8";
  return s;
}

TEST(ToolOptions, SettingsFormTextAndArgv) {
  quel::SwathRunSettings s = SampleSettings();
  // The text form puts double quotes around the three paths only. The argument list below carries
  // the same paths without quotes, since each element there is already one whole argument and a
  // quote would become part of the file name.
  EXPECT_EQ(quel::SwathCommandLine(s, nullptr),
            "swath2grid -if=\"/d/in x/X.MOD02QKM.hdf\" -gf=\"/d/in x/X.MOD03.hdf\" "
            "-sds=EV_250_RefSB,1,1 -of=\"/o/it's/X.PRJQKM\" -off=GEOTIFF_FMT -kk=NN -oproj=3 "
            "-oprm=" + kDefaultOprm + " -osp=8");
  EXPECT_EQ(quel::SwathToolArgv(s, nullptr),
            (std::vector<std::string>{"swath2grid", "-if=/d/in x/X.MOD02QKM.hdf",
                                      "-gf=/d/in x/X.MOD03.hdf", "-sds=EV_250_RefSB,1,1",
                                      "-of=/o/it's/X.PRJQKM", "-off=GEOTIFF_FMT", "-kk=NN",
                                      "-oproj=3", "-oprm=" + kDefaultOprm, "-osp=8"}));
  s.Phyc = 1;
  // Any nonzero Szc must come out as 1, so 7 here still yields -szc=1.
  s.Szc = 7;
  s.Ksat = 1;
  s.Compress = "LZW";
  const std::string text = quel::SwathCommandLine(s, nullptr);
  const std::string tail = " -osp=8 -phyc=1 -szc=1 -ksat=1 -compress=LZW";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  const std::vector<std::string> argv = quel::SwathToolArgv(s, nullptr);
  EXPECT_EQ(std::vector<std::string>(argv.end() - 5, argv.end()),
            (std::vector<std::string>{"-osp=8", "-phyc=1", "-szc=1", "-ksat=1",
                                      "-compress=LZW"}));
}

TEST(ToolOptions, ParameterRecordFormAddsTheWindowCorners) {
  MRTSwathParam window = ZeroParam();
  // The upper left corner pairs MinX with MaxY, the lower right one MaxX with MinY. With these
  // numbers that gives -oul=100.5,40.125 and -olr=110.25,-30, each padded to six decimals.
  window.MinX = 100.5;
  window.MaxX = 110.25;
  window.MinY = -30;
  window.MaxY = 40.125;
  quel::SwathRunSettings s = SampleSettings();
  s.Phyc = 1;
  EXPECT_EQ(quel::SwathCommandLine(s, &window),
            "swath2grid -if=\"/d/in x/X.MOD02QKM.hdf\" -gf=\"/d/in x/X.MOD03.hdf\" "
            "-sds=EV_250_RefSB,1,1 -oul=100.500000,40.125000 -olr=110.250000,-30.000000 "
            "-of=\"/o/it's/X.PRJQKM\" -off=GEOTIFF_FMT -kk=NN -oproj=3 -oprm=" +
                kDefaultOprm + " -osp=8 -phyc=1");
  const std::vector<std::string> argv = quel::SwathToolArgv(s, &window);
  // Checked with ASSERT because the fixed indexes below would read past the end of a shorter list.
  // The window adds two entries after -sds, which moves -of from index 4 to 6.
  ASSERT_EQ(argv.size(), 13u);
  EXPECT_EQ(argv[4], "-oul=100.500000,40.125000");
  EXPECT_EQ(argv[5], "-olr=110.250000,-30.000000");
  EXPECT_EQ(argv[6], "-of=/o/it's/X.PRJQKM");
  EXPECT_EQ(argv[12], "-phyc=1");
}

TEST(SwathSettings, FromParameterRecord) {
  MRTSwathParam param = ZeroParam();
  const double proj[6] = {30, 60, 120, 10, 500000, -1};
  // Copies six doubles, so ProjParams must have room for at least that many.
  std::memcpy(param.ProjParams, proj, sizeof proj);
  param.Szc = 1;
  param.BandSelHKM[3] = 1;
  const quel::SwathRunSettings s = quel::SwathSettingsFromParam(1, param);
  EXPECT_EQ(s.Sds, "EV_500_RefSB,0,1");
  // The record sets only projection, Szc and one band; the output format, resampling, projection
  // code and spheroid still come out filled, and Out is on.
  EXPECT_EQ(s.Off, "GEOTIFF_FMT");
  EXPECT_EQ(s.Kk, "BI");
  EXPECT_EQ(s.Oproj, "3");
  EXPECT_EQ(s.Oprm,
            "0.0,0.0,30.000000,60.000000,120.000000,10.000000,500000.000000,-1.000000,"
            "0.0,0.0,0.0,0.0,0.0,0.0,0.0");
  EXPECT_EQ(s.Osp, "8");
  EXPECT_EQ(s.Phyc, 0);
  EXPECT_EQ(s.Szc, 1);
  EXPECT_EQ(s.Out, 1);
}

TEST(SwathSettings, ReadsEachResolutionSectionWithDefaults) {
  quel_test::TempDir dir;
  const std::string ini = dir.file("batch.ini");
  // The text mixes CRLF line ends, a section name in lower case, empty values, "true" and "false"
  // as switches and a lower-case compression name, all of which the reader has to accept.
  ASSERT_TRUE(quel_test::WriteFileBytes(
      ini,
      "[1KM_PRODUCTION_SETTING]\r\nSDS=EV_1KM_Emissive,1\r\nOFF=\r\nKK=NN\r\nOPROJ=0\r\n"
      "OPRM=1,2,3\r\nOSP=12\r\nPHYC=1\r\nSZC=true\r\nKSAT=1\r\nCOMPRESS=zstd\r\nOUT=1\r\n"
      "[hkm_production_setting]\r\nOUT=false\r\nCOMPRESS=\r\n"));

  quel::SwathRunSettings s;
  ASSERT_EQ(quel::ReadSwathSettings(ini, 0, &s), 1);
  EXPECT_EQ(s.Sds, "EV_1KM_Emissive,1");
  EXPECT_EQ(s.Off, "GEOTIFF_FMT");  // present but empty
  EXPECT_EQ(s.Kk, "NN");
  EXPECT_EQ(s.Oproj, "0");
  // A given OPRM is passed on as written, not padded to fifteen values.
  EXPECT_EQ(s.Oprm, "1,2,3");
  EXPECT_EQ(s.Osp, "12");
  EXPECT_EQ(s.Phyc, 1);
  EXPECT_EQ(s.Szc, 1);
  EXPECT_EQ(s.Ksat, 1);
  EXPECT_EQ(s.Compress, "ZSTD");
  EXPECT_EQ(s.Out, 1);

  // The same struct is read into again, so values of the 1 km section must not survive: Ksat and
  // Phyc go from 1 back to 0 because this section doesn't set them.
  ASSERT_EQ(quel::ReadSwathSettings(ini, 1, &s), 1);
  EXPECT_EQ(s.Out, 0);
  EXPECT_EQ(s.Ksat, 0);
  EXPECT_EQ(s.Compress, "NONE");  // present but empty
  EXPECT_EQ(s.Sds, quel::DefaultSdsList(1));
  EXPECT_EQ(s.Phyc, 0);

  // No section, and no file at all: every default, OUT on.
  for (const std::string& path : {ini, dir.file("absent.ini")}) {
    ASSERT_EQ(quel::ReadSwathSettings(path, 2, &s), 1);
    EXPECT_EQ(s.Sds, "EV_250_RefSB,1,1");
    EXPECT_EQ(s.Off, "GEOTIFF_FMT");
    EXPECT_EQ(s.Kk, "BI");
    EXPECT_EQ(s.Oproj, "3");
    EXPECT_EQ(s.Oprm, kDefaultOprm);
    EXPECT_EQ(s.Osp, "8");
    EXPECT_EQ(s.Phyc, 0);
    EXPECT_EQ(s.Szc, 0);
    EXPECT_EQ(s.Ksat, 0);
    EXPECT_EQ(s.Compress, "NONE");
    EXPECT_EQ(s.Out, 1);
  }

  // Only a resolution outside 0 to 2 or a null target makes the call return 0; a missing file does
  // not.
  for (int bad : {-1, 3}) EXPECT_EQ(quel::ReadSwathSettings(ini, bad, &s), 0);
  EXPECT_EQ(quel::ReadSwathSettings(ini, 0, nullptr), 0);
}

}  // namespace
