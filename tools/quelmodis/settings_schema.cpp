/*
 * Builds the sections and keys that each kind of settings file may hold, with every key's type and
 * fallback. SettingsSchema picks the kind: product sections come from the formula table and from
 * default-constructed LST2 and LAI settings, and the batch schema puts its own sections first,
 * then those of each step's product. AddKey merges keys by name into the growing list, so the
 * order of calls decides which fallback stands. The lists are built afresh on each call and
 * returned by value.
 */
#include "tools/quelmodis/settings_schema.h"

#include <charconv>
#include <cstddef>

#include "products/formula/formula_table.h"
#include "products/native/lai.h"
#include "products/native/lst2.h"
#include "swath/grid_compression.h"
#include "swath/grid_tool_choices.h"

namespace quel::cli {

namespace {

using quel::formula::ProductDef;

std::string Int(int value) { return std::to_string(value); }

SectionSchema BandSection(const std::string& name, int bandNo, double scale, double offset) {
  return {name,
          {{"BandNo", ValueType::Int, Int(bandNo)},
           {"Scale", ValueType::Double, NumberText(scale)},
           {"Offset", ValueType::Double, NumberText(offset)}}};
}

// Adds `key` to the section `name`, creating the section at the end when it is new; a key
// already there takes the new type and fallback (the last reader's).
void AddKey(std::vector<SectionSchema>* sections, const std::string& name, KeySchema key) {
  // Names are matched in their exact case here, although the check of a file ignores case, so
  // callers have to spell a section the same way each time or it is split in two.
  for (SectionSchema& s : *sections) {
    if (s.name != name) continue;
    for (KeySchema& k : s.keys) {
      if (k.key == key.key) {
        // Replaced in place, so the key keeps the position of its first addition.
        k = std::move(key);
        return;
      }
    }
    s.keys.push_back(std::move(key));
    return;
  }
  sections->push_back({name, {std::move(key)}});
}

// A formula product's sections as its reader reads them: band entries, coefficients, the
// process section, the formula keys (absent text keys read empty).
void AddFormulaProduct(const ProductDef& def, std::vector<SectionSchema>* sections) {
  for (int i = 0; i < def.bandCount; ++i) {
    const auto& b = def.bands[i];
    // Pushed without looking for a section of the same name. Bands therefore go in before the
    // coefficients, whose AddKey calls can then extend a band section instead of creating a second
    // one that a search would not reach.
    sections->push_back(BandSection(b.section, b.bandNo, b.scale, b.offset));
  }
  for (int j = 0; j < def.coefficientCount; ++j) {
    const auto& c = def.coefficients[j];
    AddKey(sections, c.section, {c.key, ValueType::Double, NumberText(c.value)});
  }
  // The process section and the by-type key are optional in a table row, and null means the
  // product reads none.
  if (def.processSection != nullptr) {
    AddKey(sections, def.processSection,
           {"SetNullValue", ValueType::Int, Int(quel::formula::kFreshNullValue)});
    AddKey(sections, def.processSection, {"MaskCloudWater", ValueType::LeadingOne, ""});
  }
  AddKey(sections, def.formulaSection, {def.formulaKey, ValueType::Text, ""});
  if (def.byTypeKey != nullptr) {
    AddKey(sections, def.formulaSection, {def.byTypeKey, ValueType::Text, ""});
  }
}

// LST2's reader: absent reflective scales read 1.0, thermal ones 0.001.
void AddLst2(std::vector<SectionSchema>* sections) {
  // Supplies the band numbers only; the scales and offsets below are literals because they are
  // what the reader takes for an absent key.
  const Lst2Settings fresh;
  sections->push_back(BandSection("LST2 Nir Red Band", fresh.Nir.BandNo, 1.0, 0.0));
  sections->push_back(BandSection("LST2 Red Band", fresh.Red.BandNo, 1.0, 0.0));
  sections->push_back(BandSection("LST2 19 Band", fresh.Band19.BandNo, 1.0, 0.0));
  sections->push_back(BandSection("LST2 31 Band", fresh.Band31.BandNo, 0.001, 0.0));
  sections->push_back(BandSection("LST2 32 Band", fresh.Band32.BandNo, 0.001, 0.0));
  AddKey(sections, "LST2 Process Setting", {"SetNullValue", ValueType::Int, Int(253)});
}

// Numeric fallbacks are taken from a default-constructed LaiSettings, so a changed default there
// shows up here without an edit. In a batch schema the OutType set here is later replaced by 1.
void AddLai(std::vector<SectionSchema>* sections) {
  const LaiSettings fresh;
  sections->push_back(BandSection("LAI Nir Red Band", fresh.Nir.BandNo, fresh.Nir.Scale,
                                  fresh.Nir.Offset));
  sections->push_back(BandSection("LAI Red Band", fresh.Red.BandNo, fresh.Red.Scale,
                                  fresh.Red.Offset));
  const char* process = "LAI Process Setting";
  AddKey(sections, process, {"OutType", ValueType::Int, Int(fresh.OutType)});
  AddKey(sections, process, {"SetNullValue", ValueType::Int, Int(fresh.SetNullValue)});
  AddKey(sections, process, {"MaskCloudWater", ValueType::LeadingOne, ""});
  AddKey(sections, process, {"NDVI_Scale", ValueType::Double, NumberText(fresh.NDVI_Scale)});
  AddKey(sections, "LAI Land Cover", {"LandCover", ValueType::Text, ""});
}

// The products a command or the batch may read from its file: their own sections.
void AddProduct(const std::string& product, std::vector<SectionSchema>* sections) {
  // An empty product name passes each test and so lists every product; a name that matches nothing
  // leaves the list as it was. Both LAI commands share one set of sections.
  for (const ProductDef* def : quel::formula::kFormulaProducts) {
    if (product.empty() || product == def->command) AddFormulaProduct(*def, sections);
  }
  if (product.empty() || product == "lst2") AddLst2(sections);
  if (product.empty() || product == "lai" || product == "lai-by-ndvi") AddLai(sections);
}

// The batch's steps: resolution key, how many resolutions it takes, its process section and
// product (the rows of the library's batch step table, which is not exported).
struct BatchStep {
  const char* resolutionKey;
  int resolutions;
  const char* processSection;
  const char* product;
};

// The row order is also the order of the resolution keys and of the product sections in the batch
// schema. The count becomes the number of 0/1 characters expected: NDVI takes three, so "101" asks
// for 1 km and 250 m but not 500 m.
constexpr BatchStep kBatchSteps[] = {
    {"Cloud Water Resolution", 1, "Cloud Water Out Type", "cloud"},
    {"NDVI Resolution", 3, "NDVI Process Setting", "ndvi"},
    {"NDSI Resolution", 2, "NDSI Process Setting", "ndsi"},
    {"NDWI Resolution", 2, "NDWI Process Setting", "ndwi"},
    {"VSWI Resolution", 1, "VSWI Process Setting", "vswi"},
    {"EVI Resolution", 2, "EVI Process Setting", "evi"},
    {"LST Resolution", 1, "LST Process Setting", "lst"},
    {"LST2 Resolution", 1, "LST2 Process Setting", "lst2"},
    {"LAI Resolution", 3, "LAI Process Setting", "lai"},
    {"RVI Resolution", 3, "RVI Process Setting", "rvi"},
};

// The array length is deduced from the argument, so a table that grows needs no change here.
template <std::size_t N>
std::vector<std::string> Names(const char* const (&names)[N]) {
  return std::vector<std::string>(names, names + N);
}

std::vector<std::string> GridCodecChoices() {
  std::vector<std::string> names;
  for (const quel::modis::GridCodec& codec : quel::modis::kGridCodecs) names.push_back(codec.name);
  return names;
}

std::vector<SectionSchema> BatchSchema() {
  std::vector<SectionSchema> sections;
  for (const char* res : {"1KM", "HKM", "QKM"}) {
    // The three sections differ only in name. In the Choice entries the 0 fills the digits field,
    // which stands between fallback and choices and has to be given for the list to land in the
    // right member. The SDS fallback in parentheses is a description for the user, not a value
    // that would parse.
    sections.push_back({std::string(res) + "_PRODUCTION_SETTING",
                        {{"SDS", ValueType::SdsList, "(every band of the resolution)"},
                         {"OFF", ValueType::Choice, "GEOTIFF_FMT", 0,
                          Names(quel::modis::kGridOutputFormats)},
                         {"KK", ValueType::Choice, "BI", 0, Names(quel::modis::kGridKernels)},
                         {"OPROJ", ValueType::GridProjection, "3"},
                         {"OPRM", ValueType::ProjectionParameters,
                          "0.0,0.0,25.000000,47.000000,105.000000,0.000000,0.000000,0.000000,"
                          "0.0,0.0,0.0,0.0,0.0,0.0,0.0"},
                         {"OSP", ValueType::GridSpheroid, "8"},
                         {"PHYC", ValueType::Switch, "0"},
                         {"SZC", ValueType::Switch, "0"},
                         {"OUT", ValueType::Switch, "1"},
                         {"KSAT", ValueType::Switch, "0"},
                         {"COMPRESS", ValueType::Choice, quel::modis::kDefaultGridCodec.name, 0,
                          GridCodecChoices()}}});
  }
  for (const BatchStep& step : kBatchSteps) {
    // The first row creates the section and the later ones append to it; the resolution count
    // travels in the digits field.
    AddKey(&sections, "Work Flow Process Resolution",
           {step.resolutionKey, ValueType::Resolution, "", step.resolutions});
  }
  for (const BatchStep& step : kBatchSteps) {
    // Has to precede the OutType entry below, because AddKey lets the later call win.
    AddProduct(step.product, &sections);
    // The step reads the output type (1 when absent) beside the product's own keys; for LAI
    // this replaces the value its reader only carries.
    AddKey(&sections, step.processSection, {"OutType", ValueType::Int, "1"});
    // AddLst2 declares no MaskCloudWater key, so it is added here for the batch alone; a product
    // file for LST2 still reports it as unknown unless the batch schema is consulted too.
    if (std::string(step.product) == "lst2") {
      AddKey(&sections, step.processSection, {"MaskCloudWater", ValueType::LeadingOne, ""});
    }
  }
  return sections;
}

// One unnamed section stands for every composite in the file. The fallbacks in parentheses
// describe values that depend on the command, so they must not be parsed as the key's type.
std::vector<SectionSchema> CompositeSchema() {
  return {{"",
           {{"SRC_NODATA", ValueType::Double, "253"},
            {"SRC_WATER", ValueType::Double, "254"},
            {"SRC_CLOUD", ValueType::Double, "255"},
            {"SYN_BLOCK_SIZEX", ValueType::Int, "1024"},
            {"SYN_BLOCK_SIZEY", ValueType::Int, "1024"},
            {"DST_FORMAT", ValueType::Text, "(the command's driver)"},
            {"DST_DATATYPE", ValueType::Int, "(the command's type)"},
            {"DST_SCALAR", ValueType::Double, "(the command's scale)"},
            {"DST_OFFSET", ValueType::Double, "0"},
            {"DST_CHFLAG", ValueType::Switch, "0"}}}};
}

}  // namespace

std::vector<SectionSchema> SettingsSchema(SettingsKind kind, const std::string& product) {
  // The product name matters only for the Product kind; the other two ignore it. Without a default
  // label, a compiler that checks enum switches can point out a kind added later.
  switch (kind) {
    case SettingsKind::Batch:
      return BatchSchema();
    case SettingsKind::Composite:
      return CompositeSchema();
    case SettingsKind::Product:
      break;
  }
  std::vector<SectionSchema> sections;
  AddProduct(product, &sections);
  return sections;
}

std::string NumberText(double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
  // to_chars writes no terminating zero, hence the end pointer; 1.0 gives "1" and 0.001 gives
  // "0.001".
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

const char* KindName(SettingsKind kind) {
  switch (kind) {
    case SettingsKind::Batch:
      return "batch";
    case SettingsKind::Composite:
      return "composite";
    case SettingsKind::Product:
      break;
  }
  return "product";
}

}  // namespace quel::cli
