/*
 * Builds the text metadata of a sample granule: an inventory, an archive record and a swath
 * structure description, each returned as one string. Each builder fills its own OdlText by
 * opening groups and objects, writing entries and closing them in reverse order, then returns what
 * Finish gives, so no state passes between builders. The first two draw on GranuleFacts. The third
 * prints a SwathStructure, whose fields and dimensions must first be registered through Add, since
 * the text follows the order in which they were stored.
 */
#include "tools/quelmodis/sample_metadata.h"

#include "tools/quelmodis/sample_odl.h"

namespace quel::sample {
namespace {

// Keeps the input order, which the ring lists rely on: entry i of the longitudes, latitudes and
// sequence numbers describes the same point.
std::vector<std::string> Numbers(const std::vector<double>& values) {
  std::vector<std::string> out;
  for (double v : values) out.push_back(Number(v));
  return out;
}

// Quotes the elements one by one before List joins them, so each name stays a separate string
// instead of the whole list becoming one.
std::vector<std::string> Quoted(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) out.push_back(Quote(v));
  return out;
}

// Opens no group of its own: the four bounds land in whichever group the caller has open, which
// lets ArchiveMetadata place them at two different depths.
void Bounds(OdlText* odl, const GranuleFacts& f) {
  odl->Item("NORTHBOUNDINGCOORDINATE", Number(f.north));
  odl->Item("SOUTHBOUNDINGCOORDINATE", Number(f.south));
  odl->Item("EASTBOUNDINGCOORDINATE", Number(f.east));
  odl->Item("WESTBOUNDINGCOORDINATE", Number(f.west));
}

// An additional attribute of the inventory: name and one value, numbered containers.
void AdditionalAttribute(OdlText* odl, int index, const std::string& name,
                         const std::string& value) {
  // One number ties the container together: the object, its inner group and both items carry the
  // same class, so attribute 2 has "2" in all four places. Callers must give each attribute its
  // own index.
  const std::string c = std::to_string(index);
  odl->Object("ADDITIONALATTRIBUTESCONTAINER");
  odl->Line("CLASS", Quote(c));
  odl->Item("ADDITIONALATTRIBUTENAME", Quote(name), 1, c);
  odl->Group("INFORMATIONCONTENT");
  odl->Line("CLASS", Quote(c));
  odl->Item("PARAMETERVALUE", Quote(value), 1, c);
  odl->EndGroup();
  odl->EndObject();
}

}  // namespace

// Everything sits inside the INVENTORYMETADATA group, which is closed last. Text values go through
// Quote, while numeric ones such as the orbit number are passed bare.
std::string CoreMetadata(const GranuleFacts& f) {
  OdlText odl;
  odl.Group("INVENTORYMETADATA");
  odl.Line("GROUPTYPE", "MASTERGROUP");

  odl.Group("ECSDATAGRANULE");
  odl.Item("REPROCESSINGPLANNED", Quote("further update is anticipated"));
  odl.Item("REPROCESSINGACTUAL", Quote("processed once"));
  odl.Item("LOCALGRANULEID", Quote(f.local_granule_id));
  odl.Item("DAYNIGHTFLAG", Quote(f.day_night));
  odl.Item("PRODUCTIONDATETIME", Quote(f.production));
  odl.Item("LOCALVERSIONID", Quote("6.1.0"));
  odl.EndGroup();

  odl.Group("MEASUREDPARAMETER");
  for (size_t i = 0; i < f.parameters.size(); ++i) {
    // Classes count from 1 while the vector counts from 0, so parameters[0] gets class "1". With
    // no parameters the enclosing group is still written, but empty.
    const std::string c = std::to_string(i + 1);
    odl.Object("MEASUREDPARAMETERCONTAINER");
    odl.Line("CLASS", Quote(c));
    odl.Group("QAFLAGS");
    odl.Line("CLASS", Quote(c));
    odl.Item("AUTOMATICQUALITYFLAG", Quote("Passed"), 1, c);
    odl.Item("AUTOMATICQUALITYFLAGEXPLANATION", Quote("Run was successful"), 1, c);
    odl.Item("SCIENCEQUALITYFLAG", Quote("Not Investigated"), 1, c);
    odl.EndGroup();
    odl.Group("QASTATS");
    odl.Line("CLASS", Quote(c));
    odl.Item("QAPERCENTMISSINGDATA", "0", 1, c);
    odl.EndGroup();
    odl.Item("PARAMETERNAME", Quote(f.parameters[i]), 1, c);
    odl.EndObject();
  }
  odl.EndGroup();

  odl.Group("ORBITCALCULATEDSPATIALDOMAIN");
  odl.Object("ORBITCALCULATEDSPATIALDOMAINCONTAINER");
  odl.Line("CLASS", Quote("1"));
  odl.Item("ORBITNUMBER", std::to_string(f.orbit), 1, "1");
  odl.Item("EQUATORCROSSINGLONGITUDE", Number(f.equator_crossing_longitude), 1, "1");
  odl.Item("EQUATORCROSSINGDATE", Quote(f.equator_crossing_date), 1, "1");
  odl.Item("EQUATORCROSSINGTIME", Quote(f.equator_crossing_time), 1, "1");
  odl.EndObject();
  odl.EndGroup();

  odl.Group("COLLECTIONDESCRIPTIONCLASS");
  odl.Item("SHORTNAME", Quote(f.short_name));
  odl.Item("VERSIONID", "61");
  odl.EndGroup();

  odl.Group("INPUTGRANULE");
  // The item's count is taken from the same vector as its list, so the two agree for any number of
  // inputs.
  odl.Item("INPUTPOINTER", List(Quoted(f.inputs)), static_cast<int>(f.inputs.size()));
  odl.EndGroup();

  odl.Group("SPATIALDOMAINCONTAINER");
  odl.Group("HORIZONTALSPATIALDOMAINCONTAINER");
  odl.Group("GPOLYGON");
  odl.Object("GPOLYGONCONTAINER");
  odl.Line("CLASS", Quote("1"));
  odl.Group("GRINGPOINT");
  odl.Line("CLASS", Quote("1"));
  // The latitude count stands for all three ring lists, so gring_longitude must have the same
  // length. Four corners give a count of 4 and the sequence 1, 2, 3, 4.
  const int n = static_cast<int>(f.gring_latitude.size());
  odl.Item("GRINGPOINTLONGITUDE", List(Numbers(f.gring_longitude)), n, "1");
  odl.Item("GRINGPOINTLATITUDE", List(Numbers(f.gring_latitude)), n, "1");
  std::vector<std::string> sequence;
  for (int i = 1; i <= n; ++i) sequence.push_back(std::to_string(i));
  odl.Item("GRINGPOINTSEQUENCENO", List(sequence), n, "1");
  odl.EndGroup();
  odl.Group("GRING");
  odl.Line("CLASS", Quote("1"));
  odl.Item("EXCLUSIONGRINGFLAG", Quote("N"), 1, "1");
  odl.EndGroup();
  odl.EndObject();
  // Three group closings follow, innermost first: GPOLYGON, HORIZONTALSPATIALDOMAINCONTAINER, then
  // SPATIALDOMAINCONTAINER.
  odl.EndGroup();
  odl.EndGroup();
  odl.EndGroup();

  odl.Group("RANGEDATETIME");
  odl.Item("RANGEBEGINNINGDATE", Quote(f.begin_date));
  odl.Item("RANGEBEGINNINGTIME", Quote(f.begin_time));
  odl.Item("RANGEENDINGDATE", Quote(f.end_date));
  odl.Item("RANGEENDINGTIME", Quote(f.end_time));
  odl.EndGroup();

  odl.Group("PGEVERSIONCLASS");
  odl.Item("PGEVERSION", Quote("6.2.1"));
  odl.EndGroup();

  odl.Group("ASSOCIATEDPLATFORMINSTRUMENTSENSOR");
  odl.Object("ASSOCIATEDPLATFORMINSTRUMENTSENSORCONTAINER");
  odl.Line("CLASS", Quote("1"));
  odl.Item("ASSOCIATEDSENSORSHORTNAME", Quote("MODIS"), 1, "1");
  odl.Item("ASSOCIATEDPLATFORMSHORTNAME", Quote(f.platform), 1, "1");
  odl.Item("ASSOCIATEDINSTRUMENTSHORTNAME", Quote("MODIS"), 1, "1");
  odl.EndObject();
  odl.EndGroup();

  odl.Group("ADDITIONALATTRIBUTES");
  AdditionalAttribute(&odl, 1, "GRANULENUMBER", "37");
  AdditionalAttribute(&odl, 2, "SCI_STATE", "1");
  AdditionalAttribute(&odl, 3, "SCI_ABNORM", "1");
  AdditionalAttribute(&odl, 4, "PROCESSVERSION", "6.1.0");
  odl.EndGroup();

  odl.EndGroup();
  return odl.Finish();
}

std::string ArchiveMetadata(const GranuleFacts& f) {
  OdlText odl;
  odl.Group("ARCHIVEDMETADATA");
  odl.Line("GROUPTYPE", "MASTERGROUP");
  // The geolocation product has its bounds directly in the master group; the other products wrap
  // the same four items in BOUNDINGRECTANGLE.
  if (f.geolocation_product) {
    Bounds(&odl, f);
  } else {
    odl.Group("BOUNDINGRECTANGLE");
    Bounds(&odl, f);
    odl.EndGroup();
  }
  odl.Item("LONGNAME", Quote(f.long_name));
  odl.Item("PROCESSINGCENTER", Quote("MODAPS"));
  odl.Item("ALGORITHMPACKAGENAME", Quote(f.geolocation_product ? "MOD_PR03" : "MOD_PR02"));
  odl.Item("ALGORITHMPACKAGEVERSION", Quote("6.1.0"));
  odl.Item("ALGORITHMPACKAGEMATURITYCODE", Quote("Normal"));
  odl.Item("INSTRUMENTNAME", Quote("Moderate Resolution Imaging SpectroRadiometer"));
  odl.EndGroup();
  return odl.Finish();
}

// Registers a field along with the named dimensions it uses, sizes[i] being the length of
// field.dimensions[i]. Returns false when the two lists differ in length or a dimension name
// already has another size; the field is listed only once all its dimensions have passed.
bool SwathStructure::Add(bool geolocation, const SwathField& field,
                         const std::vector<int>& sizes) {
  if (sizes.size() != field.dimensions.size()) return false;
  for (size_t i = 0; i < sizes.size(); ++i) {
    bool known = false;
    for (const auto& d : dimensions) {
      if (d.first != field.dimensions[i]) continue;
      // A name has one size across the whole swath, geolocation and data fields alike. If a
      // dimension was stored as 50, a later field giving 50 reuses the entry and one giving 100 is
      // refused.
      if (d.second != sizes[i]) return false;
      known = true;
    }
    // New names are appended, so order of first use decides the Dimension_N numbers in
    // StructMetadata. A name repeated within one field finds the entry its first occurrence added.
    if (!known) dimensions.emplace_back(field.dimensions[i], sizes[i]);
  }
  (geolocation ? geo_fields : data_fields).push_back(field);
  return true;
}

std::string StructMetadata(const SwathStructure& swath) {
  // Built with a tab and a bare equals sign, where the other two builders take OdlText's defaults.
  OdlText odl("\t", "=");
  odl.Group("SwathStructure");
  odl.Group("SWATH_1");
  odl.Line("SwathName", Quote(swath.name));
  odl.Group("Dimension");
  for (size_t i = 0; i < swath.dimensions.size(); ++i) {
    const std::string id = "Dimension_" + std::to_string(i + 1);
    odl.Object(id);
    odl.Line("DimensionName", Quote(swath.dimensions[i].first));
    odl.Line("Size", std::to_string(swath.dimensions[i].second));
    odl.EndObject();
  }
  odl.EndGroup();
  odl.Group("DimensionMap");
  // Add does not touch maps, so whoever fills the swath supplies them, using dimension names that
  // its fields registered.
  for (size_t i = 0; i < swath.maps.size(); ++i) {
    const SwathDimensionMap& m = swath.maps[i];
    odl.Object("DimensionMap_" + std::to_string(i + 1));
    odl.Line("GeoDimension", Quote(m.geo_dimension));
    odl.Line("DataDimension", Quote(m.data_dimension));
    odl.Line("Offset", std::to_string(m.offset));
    odl.Line("Increment", std::to_string(m.increment));
    odl.EndObject();
  }
  odl.EndGroup();
  // Sections with nothing to list are still opened and closed, here and for the merged fields,
  // grid and point groups below.
  odl.Group("IndexDimensionMap");
  odl.EndGroup();
  // Serves both field lists. The group name doubles as the object prefix, so the second
  // geolocation field becomes GeoField_2; numbering restarts at 1 for the data fields.
  auto fields = [&](const char* group, const char* key, const std::vector<SwathField>& list) {
    odl.Group(group);
    for (size_t i = 0; i < list.size(); ++i) {
      odl.Object(std::string(group) + "_" + std::to_string(i + 1));
      odl.Line(key, Quote(list[i].name));
      // The type is written without quotes, unlike the field name and the dimension names.
      odl.Line("DataType", list[i].type);
      odl.Line("DimList", List(Quoted(list[i].dimensions), ","));
      odl.EndObject();
    }
    odl.EndGroup();
  };
  fields("GeoField", "GeoFieldName", swath.geo_fields);
  fields("DataField", "DataFieldName", swath.data_fields);
  odl.Group("MergedFields");
  odl.EndGroup();
  odl.EndGroup();
  odl.EndGroup();
  odl.Group("GridStructure");
  odl.EndGroup();
  odl.Group("PointStructure");
  odl.EndGroup();
  return odl.Finish();
}

}  // namespace quel::sample
