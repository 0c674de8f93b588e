// Parameter files of the formula products: layout of a new file, the reader's key choice and
// defaults, and which values a caller's record may replace.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "products/formula/formula_framework.h"
#include "quelSettings.h"
#include "support/temp_dir.h"

namespace {

using quel::formula::Descriptor;
using quel::formula::FormulaProduct;
using quel::formula::FormulaSettings;

// One expected coefficient of a new file. The section belongs to its identity because keys repeat
// between products: "a" occurs under both the VSWI and the LST coefficient section.
struct Coef {
  const char* section;
  const char* key;
  double value;
};

// What a new parameter file must hold, written out independently of the product table.
struct Layout {
  // Selects the product under test through Descriptor. The rest of the entry is spelled out by
  // hand, so a wrong value in the product table cannot confirm itself.
  FormulaProduct id;
  // The order is part of the expectation: ExpectedKeys walks this list as it stands and the result
  // is compared by position with the file. For NDVI the near-infrared entry therefore comes before
  // the red one.
  std::vector<std::pair<const char*, int>> bands;  // section, fresh BandNo
  // One value is enough because a product's entries share it: 0.001 for the cloud mask, 1.0 for
  // the other products.
  double scale;                                    // fresh scale of every entry
  std::vector<Coef> coefficients;
  const char* formulaSection;
  const char* formulaKey;
  // False for the cloud mask alone, whose formula section holds nothing but "DetectMethod".
  bool processKeys;  // SetNullValue and MaskCloudWater before the formula
};

// The function-local static is built on the first call, so the table is ready when the test suite
// is instantiated, whatever the order of static initialisation. The names are pointers to string
// literals, so copies of a Layout stay valid.
const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = {
      {FormulaProduct::Ndvi,
       {{"NDVI Nir Red Band", 2}, {"NDVI Red Band", 1}},
       1.0,
       {},
       "NDVI Process Setting",
       "StretchMethod",
       true},
      {FormulaProduct::Ndsi,
       {{"NDSI 4 Band", 1}, {"NDSI 6 Band", 2}},
       1.0,
       {},
       "NDSI Process Setting",
       "StretchMethod",
       true},
      {FormulaProduct::Ndwi,
       {{"NDWI 2 Band", 2}, {"NDWI 4 Band", 4}},
       1.0,
       {},
       "NDWI Process Setting",
       "StretchMethod",
       true},
      {FormulaProduct::Rvi,
       {{"RVI Nir Red Band", 2}, {"RVI Red Band", 1}},
       1.0,
       {},
       "RVI Process Setting",
       "StretchMethod",
       true},
      {FormulaProduct::Evi,
       {{"EVI Nir Red Band", 2}, {"EVI Red Band", 1}, {"EVI Blue Band", 3}},
       1.0,
       {{"EVI Coefficient Setting", "C1", 6.0},
        {"EVI Coefficient Setting", "C2", 7.5},
        {"EVI Coefficient Setting", "G", 2.0},
        {"EVI Coefficient Setting", "L", 1.0}},
       "EVI Process Setting",
       "StretchMethod",
       true},
      {FormulaProduct::Vswi,
       {{"VSWI Nir Red Band", 2}, {"VSWI Red Band", 1}, {"VSWI 31 Band", 31}, {"VSWI 32 Band", 32}},
       1.0,
       {{"VSWI Coefficient Setting", "a", 3.6125},
        {"VSWI Coefficient Setting", "b", -2.5779},
        {"VSWI Coefficient Setting", "c", -10.05}},
       "VSWI Process Setting",
       "StretchMethod",
       true},
      {FormulaProduct::Lst,
       {{"LST 31 Band", 31}, {"LST 32 Band", 32}},
       1.0,
       {{"LST Coefficient Setting", "a", 1.0346},
        {"LST Coefficient Setting", "b", 2.5779},
        {"LST Coefficient Setting", "c", -10.05}},
       "LST Process Setting",
       "StretchMethod",
       true},
      {FormulaProduct::Cloud,
       {{"Cloud Water 1 Band", 1},
        {"Cloud Water 2 Band", 2},
        {"Cloud Water 6 Band", 3},
        {"Cloud Water 26 Band", 4}},
       0.001,
       {{"Cloud Coefficient Setting", "T1", 0.0},
        {"Cloud Coefficient Setting", "T2", 0.4},
        {"Cloud Coefficient Setting", "T3", 0.2},
        {"Cloud Coefficient Setting", "T4", 0.1},
        {"Water Coefficient Setting", "T5", 0.15},
        {"Water Coefficient Setting", "T6", 0.12},
        {"Water Coefficient Setting", "T7", 0.0}},
       "Cloud Water Detect Method",
       "DetectMethod",
       false},
      {FormulaProduct::Pti,
       {{"PTI 1 Band", 1},
        {"PTI 2 Band", 2},
        {"PTI 3 Band", 3},
        {"PTI 4 Band", 4},
        {"PTI 8 Band", 8},
        {"PTI 9 Band", 9},
        {"PTI 10 Band", 10},
        {"PTI 11 Band", 11},
        {"PTI 14 Band", 14},
        {"PTI 15 Band", 15},
        {"PTI Day 31 Band", 31},
        {"PTI Day 32 Band", 32},
        {"PTI Night 31 Band", 31},
        {"PTI Night 32 Band", 32}},
       1.0,
       {{"ABE Coefficient Setting", "ABE1", 0.115},
        {"ABE Coefficient Setting", "ABE2", 0.062},
        {"ABE Coefficient Setting", "ABE3", 0.161},
        {"ABE Coefficient Setting", "ABE4", 0.146},
        {"ABE Coefficient Setting", "ABE5", 0.0112},
        {"ABE Coefficient Setting", "ABE6", 0.092},
        {"ABE Coefficient Setting", "ABE7", 0.093},
        {"ABE Coefficient Setting", "ABE8", 0.091},
        {"ABE Coefficient Setting", "ABE9", 0.049},
        {"ABE Coefficient Setting", "ABE10", 0.035},
        {"PTI Day Coefficient Setting", "Day1", 3.6125},
        {"PTI Day Coefficient Setting", "Day2", 2.5779},
        {"PTI Day Coefficient Setting", "Day3", 10.05},
        {"PTI Night Coefficient Setting", "Night1", 3.6125},
        {"PTI Night Coefficient Setting", "Night2", 2.5779},
        {"PTI Night Coefficient Setting", "Night3", 10.05},
        {"PTI Water Coefficient Setting", "Water1", 1.0},
        {"PTI Water Coefficient Setting", "Water2", 1.0}},
       "PTI Process Setting",
       "StretchMethod",
       true},
  };
  return layouts;
}

// Strips blanks, tabs and carriage returns from both ends, so lines ending in CR LF yield the same
// keys as lines ending in LF.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  // Without this exit a blank line would reach substr with npos as its start, which throws
  // std::out_of_range.
  if (b == std::string::npos) return "";
  // For " G " the first and last kept characters are both at index 1, so the length is 1 - 1 + 1 =
  // 1 and the result is "G".
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// (section, key) in the order the file lists them.
std::vector<std::pair<std::string, std::string>> KeysOf(const std::string& text) {
  // Repeated keys are kept as separate entries, so a writer that emitted a key twice would fail
  // the comparison rather than go unnoticed.
  std::vector<std::pair<std::string, std::string>> keys;
  std::string section;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline runs to the end of the text. The next start then becomes size
    // + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    // The test for an empty line has to come first, because line[0] and the front() and back()
    // calls below need at least one character.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Drops the two brackets. The name stays in force for the key lines that follow until the
      // next header; keys ahead of the first header would get an empty section name.
      section = line.substr(1, line.size() - 2);
    } else if (line.find('=') != std::string::npos) {
      // Only the part before the first '=' is kept. Values are checked separately through CIni, so
      // this list is purely about layout, and a value containing '=' does no harm.
      keys.emplace_back(section, Trim(line.substr(0, line.find('='))));
    }
  }
  return keys;
}

// Builds the key list a new file must have: three keys for each band, then the coefficients, the
// two process keys where the product has them, and the formula key last. LST gives 2 * 3 + 3 + 2 +
// 1 = 12 keys, the cloud mask 4 * 3 + 7 + 0 + 1 = 20.
std::vector<std::pair<std::string, std::string>> ExpectedKeys(const Layout& l) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& b : l.bands) {
    for (const char* k : {"BandNo", "Scale", "Offset"}) keys.emplace_back(b.first, k);
  }
  for (const Coef& c : l.coefficients) keys.emplace_back(c.section, c.key);
  if (l.processKeys) {
    keys.emplace_back(l.formulaSection, "SetNullValue");
    keys.emplace_back(l.formulaSection, "MaskCloudWater");
  }
  // This is the only formula key expected. Since the lists must be equal, an additional
  // "StretchMethod2" in the file would fail the test.
  keys.emplace_back(l.formulaSection, l.formulaKey);
  return keys;
}

// A record of the product with every band number and coefficient changed.
FormulaSettings CallerRecord(const quel::formula::ProductDef& def) {
  // Starting from the fresh settings gives the record the product's own number of bands and
  // coefficients, so its parts line up with the settings they are laid over.
  FormulaSettings r = quel::formula::FreshSettings(def);
  for (auto& b : r.Bands) b.BandNo += 100;
  // The added 0.5 matters for coefficients that are fresh at 0, such as T1 and T7 of the cloud
  // mask: a plain factor would leave them unchanged, and the test could not tell record from
  // default.
  for (double& c : r.Coefficients) c = c * 3 + 0.5;
  // Scale and formula are changed too, although a record must not supply them. If 9.0 or "I1"
  // shows up in the resolved settings, too much of the record was applied.
  for (auto& b : r.Bands) b.Scale = 9.0;
  r.Formula = "I1";
  return r;
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Layout. A failing parameter is then shown by its command name instead of a dump of bytes.
void PrintTo(const Layout& layout, std::ostream* os) { *os << Descriptor(layout.id).command; }

class NewFileTest : public ::testing::TestWithParam<Layout> {};

// A computation that meets a missing file writes the fresh values, never the caller's record,
// in the order of the table, without "StretchMethod2"; it then works with the record's band
// numbers and coefficients over the fresh scales and formula.
TEST_P(NewFileTest, HoldsFreshValuesInOrderAndTheRecordAppliesAfterwards) {
  const Layout& l = GetParam();
  const auto& def = Descriptor(l.id);
  quel_test::TempDir dir;
  // Nothing has been written under this name in the new directory, which is what sends
  // ResolveSettings down the path that creates the file.
  const std::string path = dir.file("params.ini");
  const FormulaSettings record = CallerRecord(def);

  FormulaSettings used;
  // An assertion rather than an expectation, since the checks below depend on both the file and
  // the resolved settings being there.
  ASSERT_TRUE(quel::formula::ResolveSettings(def, path.c_str(), &record, QVRS_Float32, &used));

  // Compares the whole list by position, so a missing, additional or misplaced key fails even when
  // each value would be right.
  EXPECT_EQ(KeysOf(quel_test::ReadFileBytes(path)), ExpectedKeys(l));
  CIni ini;
  ini.SetPathName(path.c_str());
  for (const auto& b : l.bands) {
    // The fallback -1 is no valid expectation for any of these three keys, so an absent key cannot
    // pass as a correct one.
    EXPECT_EQ(ini.GetInt(b.first, "BandNo", -1), b.second) << b.first;
    EXPECT_DOUBLE_EQ(ini.GetDouble(b.first, "Scale", -1), l.scale) << b.first;
    EXPECT_DOUBLE_EQ(ini.GetDouble(b.first, "Offset", -1), 0.0) << b.first;
  }
  for (const Coef& c : l.coefficients) {
    // Some coefficients are negative, for example -10.05, so the fallback is set well away from
    // them at -99.
    EXPECT_DOUBLE_EQ(ini.GetDouble(c.section, c.key, -99), c.value) << c.key;
  }
  if (l.processKeys) {
    EXPECT_EQ(ini.GetInt(l.formulaSection, "SetNullValue", -1), 253);
    EXPECT_EQ(ini.GetString(l.formulaSection, "MaskCloudWater"), "1");
  }
  // Here the expected text does come from the product table. The check shows that the fresh
  // formula reaches the right key, not that its wording is right.
  EXPECT_EQ(ini.GetString(l.formulaSection, l.formulaKey), def.freshFormula);

  // Numbers and scales come from different sources. For LST the record turns bands 31 and 32 into
  // 131 and 132, and these must appear with the fresh scale 1.0, not the record's 9.0.
  for (size_t i = 0; i < used.Bands.size(); ++i) {
    EXPECT_EQ(used.Bands[i].BandNo, record.Bands[i].BandNo);
    EXPECT_DOUBLE_EQ(used.Bands[i].Scale, l.scale);
  }
  // Exact equality of doubles is intended: the record's values are applied after the file step and
  // lose no digits to its text form.
  EXPECT_EQ(used.Coefficients, record.Coefficients);
  EXPECT_EQ(used.Formula, def.freshFormula);
}

INSTANTIATE_TEST_SUITE_P(Products, NewFileTest, ::testing::ValuesIn(Layouts()),
                         [](const auto& info) {
                           // GoogleTest requires each name to be unique and made of letters,
                           // digits and underscores, so the command of a product added to the
                           // table has to meet that too.
                           return std::string(Descriptor(info.param.id).command);
                         });

// An existing file is read and never rewritten; the record replaces only band numbers and
// coefficients, so the file's scales, offsets and formula stay in force.
TEST(ExistingFile, RecordReplacesBandNumbersAndCoefficientsOnly) {
  for (const auto* defp : quel::formula::kFormulaProducts) {
    const auto& def = *defp;
    SCOPED_TRACE(def.command);
    // A new directory for each product keeps one product's file from being taken for the next
    // one's.
    quel_test::TempDir dir;
    const std::string path = dir.file("params.ini");
    FormulaSettings file = quel::formula::FreshSettings(def);
    // Both numbers differ from the fresh values and from the record, so the source of a resolved
    // value can be read off it. They are also exact in binary and survive the trip through text.
    for (auto& b : file.Bands) b.Scale = 0.25, b.Offset = 7.5;
    file.Formula = "file formula";
    quel::formula::WriteFormulaSettings(def, path.c_str(), &file);
    // Taken after the setup has written the file. Comparing bytes also catches a rewrite that
    // keeps the values but changes the layout.
    const std::string before = quel_test::ReadFileBytes(path);
    const FormulaSettings record = CallerRecord(def);

    FormulaSettings used;
    // The unsigned output type is needed here. The written file has no "StretchMethod2", so a
    // signed or floating type would make products such as NDVI look for an absent key and read an
    // empty formula.
    ASSERT_TRUE(quel::formula::ResolveSettings(def, path.c_str(), &record, QVRS_Byte, &used));
    EXPECT_EQ(quel_test::ReadFileBytes(path), before);
    for (size_t i = 0; i < used.Bands.size(); ++i) {
      EXPECT_EQ(used.Bands[i].BandNo, record.Bands[i].BandNo);
      EXPECT_DOUBLE_EQ(used.Bands[i].Scale, 0.25);
      EXPECT_DOUBLE_EQ(used.Bands[i].Offset, 7.5);
    }
    EXPECT_EQ(used.Coefficients, record.Coefficients);
    EXPECT_EQ(used.Formula, "file formula");
  }
}

TEST(ExistingFile, AbsentKeysKeepFreshNumbersAndReadEmptyTexts) {
  quel_test::TempDir dir;
  const std::string path = dir.file("params.ini");
  // One file with a single key for each of two products: the readers must pick out their own
  // sections and cope with everything else being absent.
  ASSERT_TRUE(quel_test::WriteFileBytes(
      path, "[NDVI Red Band]\nBandNo=3\n[EVI Coefficient Setting]\nG=2.5\n"));
  NdviSettings ndvi;
  ReadNdviSettings(path.c_str(), &ndvi, QVRS_Byte);
  // Index 1 is the red entry, since Bands follows the file order with the near-infrared entry
  // first. Its number comes from the file, while its scale, absent there, keeps the fresh 1.0.
  EXPECT_EQ(ndvi.Bands[1].BandNo, 3);
  EXPECT_DOUBLE_EQ(ndvi.Bands[1].Scale, 1.0);
  EXPECT_EQ(ndvi.Bands[0].BandNo, 2);
  EXPECT_EQ(ndvi.SetNullValue, 253);
  // Texts behave differently from numbers: an absent key replaces the fresh text with an empty
  // one. A file lacking these keys therefore leaves no formula and no mask setting.
  EXPECT_EQ(ndvi.MaskCloudWater, "");
  EXPECT_EQ(ndvi.Formula, "");
  EviSettings evi;
  ReadEviSettings(path.c_str(), &evi, QVRS_Byte);
  // The order is C1, C2, G, L. Only G is in the file, so the third value moves from 2.0 to 2.5 and
  // its neighbours stay fresh.
  EXPECT_EQ(evi.Coefficients, (std::vector<double>{6.0, 7.5, 2.5, 1.0}));
  ReadNdviSettings(path.c_str(), nullptr, QVRS_Byte);  // a null record is ignored
}

TEST(ExistingFile, NeitherRecordNorFileIsRefused) {
  FormulaSettings used;
  // With neither a path nor a record there is no source to resolve from. The call reports this by
  // returning false instead of falling back to the fresh values.
  EXPECT_FALSE(
      quel::formula::ResolveSettings(quel::formula::kNdvi, nullptr, nullptr, QVRS_Byte, &used));
}

// Which key the reader takes the formula from: by output type for NDVI, NDSI, NDWI, EVI and
// VSWI; always "StretchMethod" for RVI, LST and PTI; "DetectMethod" for the cloud mask.
TEST(FormulaKey, ChosenByOutputTypeOnlyWhereTheProductSaysSo) {
  quel_test::TempDir dir;
  const std::string path = dir.file("params.ini");
  std::string text;
  for (const auto* def : quel::formula::kFormulaProducts) {
    // Each section gets all three keys with different values, so the text that comes back tells
    // which key was read. The std::string at the front is needed because two character pointers
    // cannot be added.
    text += std::string("[") + def->formulaSection +
            "]\nStretchMethod=unsigned\nStretchMethod2=other\nDetectMethod=detect\n";
  }
  ASSERT_TRUE(quel_test::WriteFileBytes(path, text));
  const std::vector<std::pair<FormulaProduct, bool>> byType = {
      {FormulaProduct::Ndvi, true}, {FormulaProduct::Ndsi, true},   {FormulaProduct::Ndwi, true},
      {FormulaProduct::Rvi, false}, {FormulaProduct::Evi, true},    {FormulaProduct::Vswi, true},
      {FormulaProduct::Lst, false}, {FormulaProduct::Cloud, false}, {FormulaProduct::Pti, false}};
  for (const auto& [id, choosesByType] : byType) {
    const auto& def = Descriptor(id);
    for (QVRSDataType type : {QVRS_Byte, QVRS_UInt16, QVRS_Int16, QVRS_UInt32, QVRS_Int32,
                              QVRS_Float32, QVRS_Float64}) {
      // Renewed for each type, so a formula left by the previous read cannot pass for the result
      // of this one.
      FormulaSettings s = quel::formula::FreshSettings(def);
      quel::formula::ReadFormulaSettings(def, path.c_str(), &s, type);
      // The byte, 16-bit and 32-bit unsigned types count as unsigned; the signed and floating
      // types form the other group.
      const bool isUnsigned = type == QVRS_Byte || type == QVRS_UInt16 || type == QVRS_UInt32;
      // The cloud mask is decided first, since its key does not depend on the type. For
      // QVRS_Int16, NDVI then expects "other", while RVI, which does not choose by type, still
      // expects "unsigned".
      const char* expected = id == FormulaProduct::Cloud      ? "detect"
                             : (choosesByType && !isUnsigned) ? "other"
                                                              : "unsigned";
      EXPECT_EQ(s.Formula, expected) << def.command << " type " << type;
    }
  }
  // The named readers without an output type read the fixed key.
  RviSettings rvi;
  // The call passes no output type at all, so the result must match what the general reader gives
  // for RVI with any type.
  ReadRviSettings(path.c_str(), &rvi);
  EXPECT_EQ(rvi.Formula, "unsigned");
}

// The exported functions map each field of their public record onto the entry or coefficient
// of the same meaning.
TEST(PublicRecord, FieldsLandOnTheirEntries) {
  // Finds the entry by section name instead of by index, so the expectations do not depend on
  // table order. It relies on s.Bands running parallel to def.bands; -1 for an unknown section
  // matches no expected number.
  auto bandOf = [](const quel::formula::ProductDef& def, const FormulaSettings& s,
                   const char* section) {
    for (int i = 0; i < def.bandCount; ++i)
      if (std::string(def.bands[i].section) == section) return s.Bands[i].BandNo;
    return -1;
  };
  // Compares the key alone and ignores the section, which is enough as long as keys are unique
  // within one product. As above, -1.0 matches no expected value.
  auto coefOf = [](const quel::formula::ProductDef& def, const FormulaSettings& s, const char* key) {
    for (int j = 0; j < def.coefficientCount; ++j)
      if (std::string(def.coefficients[j].key) == key) return s.Coefficients[j];
    return -1.0;
  };
  struct Case {
    FormulaProduct id;
    // Untyped because each product has its own public record type. The id must name the product
    // that the record belongs to, since nothing in the pointer tells ApplyPublicRecord what it
    // points at.
    const void* param;
    std::vector<std::pair<const char*, int>> bands;
    std::vector<std::pair<const char*, double>> coefficients;
  };
  // The values are positional, and the record's order is not always the file's: NDVI has red first
  // here, but its near-infrared entry is first in the file. A plain copy by index would swap 11
  // and 12.
  const tagNdviParam ndvi{11, 12};
  const tagNdsiParam ndsi{11, 12};
  const tagNdwiParam ndwi{11, 12};
  const tagRviParam rvi{11, 12};
  const EviParam evi{11, 12, 13, 1.5, 2.5, 3.5, 4.5};
  const VswiParam vswi{11, 12, 13, 14, 1.5, 2.5, 3.5};
  const LstParam lst{11, 12, 1.5, 2.5, 3.5};
  const CloudParam cloud{11, 12, 13, 14, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  // The cases hold addresses of the local records above, so those must stay in scope until the
  // loop is done.
  const std::vector<Case> cases = {
      {FormulaProduct::Ndvi, &ndvi, {{"NDVI Red Band", 11}, {"NDVI Nir Red Band", 12}}, {}},
      {FormulaProduct::Ndsi, &ndsi, {{"NDSI 4 Band", 11}, {"NDSI 6 Band", 12}}, {}},
      {FormulaProduct::Ndwi, &ndwi, {{"NDWI 2 Band", 11}, {"NDWI 4 Band", 12}}, {}},
      {FormulaProduct::Rvi, &rvi, {{"RVI Red Band", 11}, {"RVI Nir Red Band", 12}}, {}},
      {FormulaProduct::Evi,
       &evi,
       {{"EVI Red Band", 11}, {"EVI Nir Red Band", 12}, {"EVI Blue Band", 13}},
       {{"C1", 1.5}, {"C2", 2.5}, {"G", 3.5}, {"L", 4.5}}},
      {FormulaProduct::Vswi,
       &vswi,
       {{"VSWI Red Band", 11},
        {"VSWI Nir Red Band", 12},
        {"VSWI 31 Band", 13},
        {"VSWI 32 Band", 14}},
       {{"a", 1.5}, {"b", 2.5}, {"c", 3.5}}},
      {FormulaProduct::Lst,
       &lst,
       {{"LST 31 Band", 11}, {"LST 32 Band", 12}},
       {{"a", 1.5}, {"b", 2.5}, {"c", 3.5}}},
      {FormulaProduct::Cloud,
       &cloud,
       {{"Cloud Water 1 Band", 11},
        {"Cloud Water 2 Band", 12},
        {"Cloud Water 6 Band", 13},
        {"Cloud Water 26 Band", 14}},
       {{"T1", 0.1}, {"T2", 0.2}, {"T3", 0.3}, {"T4", 0.4}, {"T5", 0.5}, {"T6", 0.6}, {"T7", 0.7}}},
  };
  for (const Case& c : cases) {
    const auto& def = Descriptor(c.id);
    SCOPED_TRACE(def.command);
    FormulaSettings s = quel::formula::FreshSettings(def);
    quel::formula::ApplyPublicRecord(def, c.param, &s);
    for (const auto& [section, band] : c.bands) EXPECT_EQ(bandOf(def, s, section), band) << section;
    for (const auto& [key, value] : c.coefficients)
      EXPECT_DOUBLE_EQ(coefOf(def, s, key), value) << key;
  }

  // Value-initialised, so the coefficients not set below are 0.0 rather than indeterminate.
  PtiParam pti{};
  // Entry k gets 40 + k, which lets a number be traced to its index: "PTI 15 Band" is at index 9
  // and expects 49, "PTI Night 32 Band" at index 13 and expects 53.
  for (int k = 0; k < 14; ++k) pti.BandNo[k] = 40 + k;
  pti.ABE1 = 0.5, pti.ABE10 = 1.5, pti.Day3 = 2.5, pti.Night1 = 3.5, pti.Water2 = 4.5;
  FormulaSettings s = quel::formula::FreshSettings(quel::formula::kPti);
  quel::formula::ApplyPublicRecord(quel::formula::kPti, &pti, &s);
  EXPECT_EQ(bandOf(quel::formula::kPti, s, "PTI 1 Band"), 40);
  EXPECT_EQ(bandOf(quel::formula::kPti, s, "PTI 15 Band"), 49);
  EXPECT_EQ(bandOf(quel::formula::kPti, s, "PTI Night 32 Band"), 53);
  // The ABE2 entry shows that a zero in the record is a value like any other: it replaces the
  // fresh 0.062 instead of meaning "not given".
  for (const auto& [key, value] : std::vector<std::pair<const char*, double>>{{"ABE1", 0.5},
                                                                              {"ABE10", 1.5},
                                                                              {"Day3", 2.5},
                                                                              {"Night1", 3.5},
                                                                              {"Water2", 4.5},
                                                                              {"ABE2", 0.0}}) {
    EXPECT_DOUBLE_EQ(coefOf(quel::formula::kPti, s, key), value) << key;
  }
}

}  // namespace
