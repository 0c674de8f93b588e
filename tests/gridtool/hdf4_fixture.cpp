/*
 * Turns the in-memory description of a granule into an HDF4 file, and builds ready-made
 * descriptions for Earth View fields, geolocation and inventory metadata. Write goes through the
 * SD interface first: global attributes, then each SDS with its dimension names, attributes and
 * values. For a swath file it then reopens the finished file through the Vgroup interface and
 * links the fields by the reference numbers collected on the way. Values are held as doubles
 * throughout and are narrowed to the HDF type just before the library call. Failures accumulate in
 * a flag so that open handles are still closed, and the caller gets one message.
 */
#include "gridtool/hdf4_fixture.h"

#include <mfhdf.h>

#include <cstdint>
#include <cstring>
#include <map>

namespace fixture {
namespace {

int32 Hdf(Type type) {
  switch (type) {
    case Type::kText: return DFNT_CHAR8;
    case Type::kUInt8: return DFNT_UINT8;
    case Type::kInt8: return DFNT_INT8;
    case Type::kUInt16: return DFNT_UINT16;
    case Type::kInt16: return DFNT_INT16;
    case Type::kFloat32: return DFNT_FLOAT32;
    case Type::kFloat64: return DFNT_FLOAT64;
  }
  return DFNT_FLOAT64;
}

// The spelling used for DataType in StructMetadata.0. Only numeric field types have a name of
// their own here; the default covers kFloat64.
const char* TypeName(Type type) {
  switch (type) {
    case Type::kUInt8: return "DFNT_UINT8";
    case Type::kInt8: return "DFNT_INT8";
    case Type::kUInt16: return "DFNT_UINT16";
    case Type::kInt16: return "DFNT_INT16";
    case Type::kFloat32: return "DFNT_FLOAT32";
    default: return "DFNT_FLOAT64";
  }
}

// Numbers in the bytes of an HDF type.
template <typename T>
void Put(uint8_t* p, double v) {
  // The cast drops fractions for integer types, so 3.9 is stored as 3, and the value must fit T's
  // range. The copy goes through memcpy because p points into a byte buffer, not at a T object.
  const T t = static_cast<T>(v);
  std::memcpy(p, &t, sizeof t);
}

// Packs the values back to back in the machine's own number format, which is what the SD calls
// take. Three kInt16 values give 6 bytes, the third starting at offset 4. The type must be
// numeric, since the default case writes eight bytes per value.
std::vector<uint8_t> Bytes(Type type, const std::vector<double>& v) {
  const size_t size = static_cast<size_t>(DFKNTsize(Hdf(type)));
  std::vector<uint8_t> out(v.size() * size);
  for (size_t i = 0; i < v.size(); ++i) {
    uint8_t* p = out.data() + i * size;
    switch (type) {
      case Type::kUInt8: Put<uint8_t>(p, v[i]); break;
      case Type::kInt8: Put<int8_t>(p, v[i]); break;
      case Type::kUInt16: Put<uint16_t>(p, v[i]); break;
      case Type::kInt16: Put<int16_t>(p, v[i]); break;
      case Type::kFloat32: Put<float>(p, v[i]); break;
      default: Put<double>(p, v[i]); break;
    }
  }
  return out;
}

// The id may be the file's or an SDS's, as SDsetattr takes both. The count passed is in elements,
// not bytes: {0, 32767} as kUInt16 is a count of 2. Text is stored at its length, without a
// terminating null.
bool SetAttribute(int32 id, const Attribute& a) {
  if (a.type == Type::kText)
    return SDsetattr(id, a.name.c_str(), DFNT_CHAR8, static_cast<int32>(a.text.size()),
                     a.text.c_str()) != FAIL;
  const std::vector<uint8_t> bytes = Bytes(a.type, a.numbers);
  return SDsetattr(id, a.name.c_str(), Hdf(a.type), static_cast<int32>(a.numbers.size()),
                   bytes.data()) != FAIL;
}

// The swath's StructMetadata.0: its dimensions and fields, no dimension maps.
std::string StructMetadata(const File& f) {
  // Keyed by name, so a dimension shared by several fields is declared once, in alphabetical
  // order. Fields sharing a name should agree on its size, because the last one read wins.
  std::map<std::string, int> dims;
  for (const Sds& s : f.sds)
    for (size_t i = 0; i < s.dims.size(); ++i) dims[s.dim_names[i]] = s.dims[i];
  std::string t = "GROUP=SwathStructure\n\tGROUP=SWATH_1\n\t\tSwathName=\"" + f.swath +
                  "\"\n\t\tGROUP=Dimension\n";
  int n = 0;
  for (const auto& [name, size] : dims) {
    const std::string obj = "Dimension_" + std::to_string(++n);
    t += "\t\t\tOBJECT=" + obj + "\n\t\t\t\tDimensionName=\"" + name + "\"\n\t\t\t\tSize=" +
         std::to_string(size) + "\n\t\t\tEND_OBJECT=" + obj + "\n";
  }
  t += "\t\tEND_GROUP=Dimension\n\t\tGROUP=DimensionMap\n\t\tEND_GROUP=DimensionMap\n"
       "\t\tGROUP=IndexDimensionMap\n\t\tEND_GROUP=IndexDimensionMap\n";
  // Geolocation fields are listed first, then data fields; the counter restarts so that each group
  // numbers its objects from 1, as in GeoField_1 and DataField_1.
  for (const bool geo : {true, false}) {
    const std::string group = geo ? "GeoField" : "DataField";
    t += "\t\tGROUP=" + group + "\n";
    n = 0;
    for (const Sds& s : f.sds) {
      if (s.geolocation_field != geo) continue;
      const std::string obj = group + "_" + std::to_string(++n);
      std::string list;
      // The first name opens with a quote and later ones with a comma and a quote, giving
      // "Band_250M","10*nscans","Max_EV_frames", slowest dimension first. The names carry no swath
      // suffix here, unlike those set on the SDS.
      for (const std::string& d : s.dim_names) list += (list.empty() ? "\"" : ",\"") + d + "\"";
      t += "\t\t\tOBJECT=" + obj + "\n\t\t\t\t" + group + "Name=\"" + s.name +
           "\"\n\t\t\t\tDataType=" + TypeName(s.type) + "\n\t\t\t\tDimList=(" + list +
           ")\n\t\t\tEND_OBJECT=" + obj + "\n";
    }
    t += "\t\tEND_GROUP=" + group + "\n";
  }
  t += "\t\tGROUP=MergedFields\n\t\tEND_GROUP=MergedFields\n\tEND_GROUP=SWATH_1\n"
       "END_GROUP=SwathStructure\nGROUP=GridStructure\nEND_GROUP=GridStructure\n"
       "GROUP=PointStructure\nEND_GROUP=PointStructure\nEND\n";
  return t;
}

// The swath's Vgroups: the swath (class SWATH) holding its geolocation fields, data fields and
// attributes (class "SWATH Vgroup"), each field an SDS by reference.
bool WriteSwathGroups(const std::string& path, const File& f, const std::vector<int32>& refs,
                      std::string* error) {
  const int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
  if (file == FAIL || Vstart(file) == FAIL) {
    *error = "cannot reopen " + path + " for its Vgroups";
    // Reached with an open file when Vstart is what failed, so the handle is released here.
    if (file != FAIL) Hclose(file);
    return false;
  }
  bool ok = true;
  // A reference of -1 asks for a new Vgroup instead of an existing one.
  const int32 swath = Vattach(file, -1, "w");
  ok = ok && swath != FAIL && Vsetname(swath, f.swath.c_str()) != FAIL &&
       Vsetclass(swath, "SWATH") != FAIL;
  for (const char* name : {"Geolocation Fields", "Data Fields", "Swath Attributes"}) {
    const int32 group = Vattach(file, -1, "w");
    ok = ok && group != FAIL && Vsetname(group, name) != FAIL &&
         Vsetclass(group, "SWATH Vgroup") != FAIL;
    // "Swath Attributes" matches neither flag, so that group is created and linked but stays
    // empty.
    for (size_t i = 0; ok && i < f.sds.size(); ++i) {
      const bool geo = std::string(name) == "Geolocation Fields";
      const bool data = std::string(name) == "Data Fields";
      // refs runs parallel to f.sds, so entry i must be the reference number of SDS i in this same
      // file.
      if ((geo && f.sds[i].geolocation_field) || (data && !f.sds[i].geolocation_field))
        ok = Vaddtagref(group, DFTAG_NDG, refs[i]) != FAIL;
    }
    ok = ok && Vinsert(swath, group) != FAIL;
    if (group != FAIL) Vdetach(group);
  }
  if (swath != FAIL) Vdetach(swath);
  Vend(file);
  // Hclose stands first so that it runs even when an earlier step failed; the reverse order would
  // skip it and leave the file open.
  ok = Hclose(file) != FAIL && ok;
  if (!ok) *error = "cannot write the swath Vgroups of " + path;
  return ok;
}

}  // namespace

Attribute Text(const std::string& name, const std::string& text) {
  return {name, Type::kText, text, {}};
}

Attribute Numbers(const std::string& name, Type type, const std::vector<double>& numbers) {
  return {name, type, "", numbers};
}

bool Write(const std::string& path, const File& f, std::string* error) {
  const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
  if (sd == FAIL) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = true;
  // A copy, because the generated StructMetadata.0 is appended and the caller's description is
  // const.
  std::vector<Attribute> globals = f.globals;
  if (f.eos) globals.push_back(Text("StructMetadata.0", StructMetadata(f)));
  for (const Attribute& a : globals) ok = ok && SetAttribute(sd, a);
  std::vector<int32> refs;
  for (const Sds& s : f.sds) {
    std::vector<int32> dims(s.dims.begin(), s.dims.end());
    const int32 id = SDcreate(sd, s.name.c_str(), Hdf(s.type), static_cast<int32>(dims.size()),
                              dims.data());
    // Leaves the loop rather than the function, so that SDend below still closes the file.
    if (id == FAIL) {
      ok = false;
      break;
    }
    for (size_t i = 0; ok && i < dims.size(); ++i) {
      // With a swath name, "10*nscans" becomes "10*nscans:MODIS_SWATH_Type_L1B". This depends on
      // the name alone, so plain SDS files that give one get the suffix too.
      const std::string dim = s.dim_names[i] + (f.swath.empty() ? "" : ":" + f.swath);
      ok = SDsetdimname(SDgetdimid(id, static_cast<intn>(i)), dim.c_str()) != FAIL;
    }
    for (const Attribute& a : s.attributes) ok = ok && SetAttribute(id, a);
    std::vector<int32> start(dims.size(), 0);
    std::vector<uint8_t> bytes = Bytes(s.type, s.values);
    // Starting at zero with the dimensions as edges writes the whole SDS in one call. The library
    // reads as many elements as the dimensions' product, so s.values must hold that many.
    ok = ok && SDwritedata(id, start.data(), nullptr, dims.data(), bytes.data()) != FAIL;
    // Taken while the SDS is still open; the reference number outlives the id and is what the
    // Vgroups store.
    refs.push_back(SDidtoref(id));
    ok = SDendaccess(id) != FAIL && ok;
  }
  ok = SDend(sd) != FAIL && ok;
  if (!ok) {
    *error = "cannot write " + path;
    return false;
  }
  // The SD interface has closed the file by now, so the SDS exist on disk before the Vgroups point
  // at them.
  return !f.eos || WriteSwathGroups(path, f, refs, error);
}

// The type stays at the Sds default, kUInt16, and a caller may change it afterwards. Values are
// laid out band by band, then line by line: with 2 bands of 20 x 20, count(1, 0, 5) lands at index
// 1 * 400 + 0 * 20 + 5 = 405.
Sds EvSds(const std::string& name, const std::string& band_dim, int bands,
          const std::string& band_names, bool reflective, int lines, int columns,
          const std::function<double(int, int, int)>& count) {
  Sds s;
  s.name = name;
  if (bands > 0) {
    s.dims.push_back(bands);
    s.dim_names.push_back(band_dim);
  }
  s.dims.insert(s.dims.end(), {lines, columns});
  s.dim_names.insert(s.dim_names.end(), {"10*nscans", "Max_EV_frames"});
  // Without a band dimension there is still one layer to fill: count is called with band 0, and
  // each scale attribute gets one value.
  const int n = bands > 0 ? bands : 1;
  for (int b = 0; b < n; ++b)
    for (int l = 0; l < lines; ++l)
      for (int c = 0; c < columns; ++c) s.values.push_back(count(b, l, c));
  s.attributes = {Numbers("valid_range", Type::kUInt16, {0, 32767}),
                  Numbers("_FillValue", Type::kUInt16, {65535}),
                  Text("long_name", "Earth View Scaled Integers"), Text("units", "none")};
  if (!band_names.empty()) s.attributes.push_back(Text("band_names", band_names));
  auto per_band = [n](double v) { return std::vector<double>(n, v); };
  s.attributes.push_back(Numbers("radiance_scales", Type::kFloat32, per_band(kRadianceScale)));
  s.attributes.push_back(Numbers("radiance_offsets", Type::kFloat32, per_band(kRadianceOffset)));
  s.attributes.push_back(Text("radiance_units", "Watts/m^2/micrometer/steradian"));
  if (reflective) {
    s.attributes.push_back(Numbers("reflectance_scales", Type::kFloat32, per_band(kReflectanceScale)));
    s.attributes.push_back(Numbers("reflectance_offsets", Type::kFloat32, per_band(kReflectanceOffset)));
    s.attributes.push_back(Text("reflectance_units", "none"));
    s.attributes.push_back(Numbers("corrected_counts_scales", Type::kFloat32, per_band(0.125)));
    s.attributes.push_back(Numbers("corrected_counts_offsets", Type::kFloat32, per_band(kReflectanceOffset)));
    s.attributes.push_back(Text("corrected_counts_units", "counts"));
  }
  return s;
}

// Two scans of 20 columns give 20 lines, with latitude from 36.5 down to 36.5 - 0.009 * 19 =
// 36.329 and longitude from 105.2 up to 105.2 + 0.0112 * 19 = 105.4128.
File Geolocation(int scans, int columns, bool eos) {
  File f;
  f.swath = "MODIS_Swath_Type_GEO";
  f.eos = eos;
  const int lines = 10 * scans;
  auto field = [&](const char* name, Type type, const std::function<double(int, int)>& v) {
    Sds s;
    s.name = name;
    s.type = type;
    s.dims = {lines, columns};
    s.dim_names = {"nscans*10", "mframes"};
    for (int l = 0; l < lines; ++l)
      for (int c = 0; c < columns; ++c) s.values.push_back(v(l, c));
    return s;
  };
  Sds lat = field("Latitude", Type::kFloat32, [](int l, int) { return 36.5 - 0.009 * l; });
  Sds lon = field("Longitude", Type::kFloat32, [](int, int c) { return 105.2 + 0.0112 * c; });
  // Stored as a scaled integer: 4000 times the scale_factor of 0.01 below is 40 degrees.
  Sds zen = field("SolarZenith", Type::kInt16, [](int, int) { return 4000.0; });
  Sds height = field("Height", Type::kInt16, [](int, int) { return 1200.0; });
  height.attributes = {Text("units", "meters"), Numbers("valid_range", Type::kInt16, {-400, 10000}),
                       Numbers("_FillValue", Type::kInt16, {-32767})};
  // Set before the fields are copied into f.sds; a later change to these locals would not reach
  // the file.
  lat.geolocation_field = lon.geolocation_field = true;
  lat.attributes = {Text("units", "degrees"), Numbers("valid_range", Type::kFloat32, {-90, 90}),
                    Numbers("_FillValue", Type::kFloat32, {-999})};
  lon.attributes = {Text("units", "degrees"), Numbers("valid_range", Type::kFloat32, {-180, 180}),
                    Numbers("_FillValue", Type::kFloat32, {-999})};
  zen.attributes = {Text("units", "degrees"), Numbers("valid_range", Type::kInt16, {0, 18000}),
                    Numbers("_FillValue", Type::kInt16, {-32767}),
                    Numbers("scale_factor", Type::kFloat64, {0.01})};
  f.sds = {lat, lon, height, zen};
  return f;
}

std::string CoreMetadata(const std::string& short_name, const std::string& platform) {
  // Writes one single-valued object, with pad as the indentation of its nesting level: two spaces
  // inside the collection group, three inside the platform container. The value is quoted but not
  // escaped, so it must hold no quote of its own.
  auto object = [](const std::string& name, const std::string& value, const std::string& pad) {
    return pad + "OBJECT = " + name + "\n" + pad + " NUM_VAL = 1\n" + pad + " VALUE = \"" +
           value + "\"\n" + pad + "END_OBJECT = " + name + "\n";
  };
  return "GROUP = INVENTORYMETADATA\n GROUPTYPE = MASTERGROUP\n"
         " GROUP = COLLECTIONDESCRIPTIONCLASS\n" +
         object("SHORTNAME", short_name, "  ") +
         " END_GROUP = COLLECTIONDESCRIPTIONCLASS\n"
         " GROUP = ASSOCIATEDPLATFORMINSTRUMENTSENSOR\n"
         "  OBJECT = ASSOCIATEDPLATFORMINSTRUMENTSENSORCONTAINER\n   CLASS = \"1\"\n" +
         object("ASSOCIATEDPLATFORMSHORTNAME", platform, "   ") +
         "  END_OBJECT = ASSOCIATEDPLATFORMINSTRUMENTSENSORCONTAINER\n"
         " END_GROUP = ASSOCIATEDPLATFORMINSTRUMENTSENSOR\n"
         "END_GROUP = INVENTORYMETADATA\nEND\n";
}

}  // namespace fixture
