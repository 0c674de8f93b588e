/*
 * Turns the arguments of a run into an Options value, or throws UsageError at the first thing it
 * cannot accept. ParseOptions works in two steps: a loop files each argument's raw text in a map
 * under its option name, then the code after it converts the entries in a fixed order, whatever
 * their order on the command line. The conversion helpers put the option's name in their messages.
 * Options that are not given keep the defaults of the Options struct. UsageText stands apart from
 * the parsing, so its wording has to be kept in step by hand.
 */
#include "tools/swath2grid/options.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "swath/grid_tool_choices.h"
#include "swath/sds_list.h"
#include "tools/swath2grid/grid_budget.h"

namespace swath2grid {
namespace {

// Splits at `sep`, dropping empty pieces.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound is <= so that a separator at the very end leads to one last, empty round; after the
  // last piece `end` is the text's size and `start` passes it, which ends the loop. "a,,b" gives
  // "a" and "b", and an empty text gives no pieces.
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Locale-independent; the whole text must be the number.
double Number(const std::string& option, const std::string& text) {
  double value = 0.0;
  if (!quel::modis::ReadGridNumber(text, &value))
    throw UsageError("-" + option + ": '" + text + "' is not a number");
  // Refusing infinities and NaN here lets the range comparisons in Integer and Corner work on
  // ordinary numbers.
  if (!std::isfinite(value))
    throw UsageError("-" + option + ": '" + text + "' is not a finite number");
  return value;
}

// Checked before the conversion: a double outside int's range has no int value.
int Integer(const std::string& option, const std::string& text) {
  const double v = Number(option, text);
  // Both limits of int are exact as doubles, so the comparison loses nothing at the edges. The
  // cast at the end is reached only by whole numbers in range: 3.5 passes this test and is refused
  // by the next.
  if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()))
    throw UsageError("-" + option + ": '" + text + "' is out of range");
  if (v != std::trunc(v)) throw UsageError("-" + option + ": '" + text + "' is not an integer");
  return static_cast<int>(v);
}

bool Flag(const std::string& option, const std::string& text) {
  if (text == "1") return true;
  if (text == "0") return false;
  throw UsageError("-" + option + ": expected 0 or 1, got '" + text + "'");
}

LonLat Corner(const std::string& option, const std::string& text) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() != 2)
    throw UsageError("-" + option + ": expected longitude,latitude in degrees, got '" + text + "'");
  LonLat c{Number(option, parts[0]), Number(option, parts[1])};
  // Longitudes run up to 360 so that a window across the 180 degree meridian can be written with
  // its west edge below its east edge, as in 170 to 190. Both ends of each range are accepted.
  if (c.lon < -180.0 || c.lon > 360.0 || c.lat < -90.0 || c.lat > 90.0)
    throw UsageError("-" + option + ": '" + text + "' is outside longitude -180..360, latitude -90..90");
  return c;
}

std::vector<SdsRequest> SdsList(const std::string& text) {
  const quel::modis::SdsList list = quel::modis::ParseSdsList(text);
  if (!list.problem.empty()) throw UsageError("-sds: " + list.problem + " in '" + text + "'");
  std::vector<SdsRequest> out;
  for (const quel::modis::SdsListEntry& entry : list.entries) {
    SdsRequest r;
    r.name = entry.name;
    for (const std::string& flag : entry.flags) {
      if (flag != "0" && flag != "1")
        throw UsageError("-sds: band flag '" + flag + "' of " + r.name + " is not 0 or 1");
      r.flags.push_back(flag == "1");
    }
    // A name with no flags means every band, which an empty `flags` alone would not say. "A,1,0"
    // gives flags {true, false} and all_bands false; "A" gives no flags and all_bands true.
    r.all_bands = r.flags.empty();
    out.push_back(r);
  }
  return out;
}

// A value may come wrapped in double quotes (as in the command-line text the batch logs).
std::string Unquote(const std::string& v) {
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one. Only one pair is removed, and a value of just two quotes becomes empty, which
  // ParseOptions reports as missing for the required options.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::string UsageText() {
  return "usage: swath2grid -if=L1B.hdf -gf=MOD03.hdf -sds=NAME[,f,f...][;NAME...] -of=OUT\n"
         "                  [-off=GEOTIFF_FMT] [-kk=NN|BI|CC] [-oproj=CODE] [-oprm=p1,...,p15]\n"
         "                  [-osp=CODE] [-oul=LON,LAT -olr=LON,LAT] [-phyc=0|1] [-szc=0|1]\n"
         "                  [-ksat=0|1] [-compress=NONE|DEFLATE|ZSTD|LZW]\n"
         "       swath2grid --version\n"
         "Grids MODIS Level-1B SDS layers onto a map projection and writes OUT.tif (tiled\n"
         "256 x 256, band-interleaved, uncompressed unless -compress asks).\n"
         "  -if     Level-1B file (1 km, 500 m or 250 m)\n"
         "  -gf     geolocation file with Latitude, Longitude, SolarZenith at 1 km\n"
         "  -sds    SDS names, each followed by one 0/1 flag per band (missing trailing flags\n"
         "          count as 0; a name without flags selects all its bands); layers follow\n"
         "          this order; an empty entry or flag is refused\n"
         "  -of     output path without extension\n"
         "  -off    output format: GEOTIFF_FMT (the only one)\n"
         "  -kk     kernel: NN nearest (default), BI bilinear, CC cubic convolution\n"
         "  -oproj  GCTP projection: 0 geographic (default), 1 UTM, 3 Albers, 4 Lambert\n"
         "          conformal conic, 6 polar stereographic, 16 sinusoidal\n"
         "  -oprm   15 GCTP parameters, angles in decimal degrees\n"
         "  -osp    GCTP spheroid 0..12 (default 12, WGS 84; 8 is GRS 1980)\n"
         "  -oul    upper-left corner of the window, longitude,latitude in degrees\n"
         "  -olr    lower-right corner; without both, the whole swath footprint. A window\n"
         "          no swath pixel lands in is a failure: nothing is written\n"
         "  -phyc=1 Float32 layers: reflectance x 1000, brightness temperature in K x 1000\n"
         "  -szc=1  divide reflectance by cos(solar zenith); night pixels become fill\n"
         "  -ksat=1 keep saturated pixels apart: they hold 65533 (in counts, and with -phyc,\n"
         "          65533.0, far from reflectance x 1000 and mK) instead of the fill; a cell whose\n"
         "          nearest pixel is saturated holds 65533 under every kernel, and BI/CC\n"
         "          never blend a saturated pixel into a value\n"
         "  -compress  block compression: NONE (default), DEFLATE (level 1) or ZSTD, both\n"
         "          with the predictor of the sample type (2 for counts, 3 with -phyc), or\n"
         "          LZW; a codec this GDAL's GeoTIFF driver lacks is refused\n"
         "Cells: 1000/500/250 m (0.01/0.005/0.0025 degree when geographic). Fill is 65535:\n"
         "cells no pixel reaches, and pixels the file marks invalid (its _FillValue, counts\n"
         "outside its valid_range and the codes above 32767).\n"
         "A grid whose memory (cells x (layers x 2 bytes, 4 with -phyc, + 32 bytes of\n"
         "working memory)) would exceed the budget is refused before it is allocated.\n"
         "Environment:\n"
         "  SWATH2GRID_MAX_GRID_MB  the budget in megabytes (default " +
         std::to_string(static_cast<int>(kDefaultGridBudgetMb)) +
         "; a full granule\n"
         "                          at 250 m takes about 3700)\n"
         "  SWATH2GRID_THREADS      threads (default: the cores this process may use, up\n"
         "                          to 16)\n"
         "Exit status: 0 written, 1 failed (a grid over the budget among them), 2 unsupported\n"
         "option or value.\n";
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  std::map<std::string, std::string> given;
  for (const std::string& arg : args) {
    // Help and version end the parsing at once, so the required options may be absent and the
    // values already collected are not converted. Arguments before them have still been through
    // the checks below, so an unknown option placed earlier throws first.
    if (arg == "--help" || arg == "-help" || arg == "-h") {
      o.help = true;
      return o;
    }
    if (arg == "--version" || arg == "-version") {
      o.version = true;
      return o;
    }
    // Only the first '=' separates name from value, so a path may hold more of them: "-if=a=b.hdf"
    // gives the name "if" and the value "a=b.hdf".
    const size_t eq = arg.find('=');
    if (arg.size() < 2 || arg[0] != '-' || eq == std::string::npos)
      throw UsageError("unexpected argument '" + arg + "' (options are -name=value)");
    const std::string name = arg.substr(1, eq - 1);
    static const std::set<std::string> known = {"if",  "gf",   "sds",  "of",  "off", "kk",
                                                "oproj", "oprm", "osp", "oul", "olr", "phyc",
                                                "szc", "ksat", "compress"};
    if (!known.count(name)) throw UsageError("unknown option -" + name);
    // A repeat is an error rather than an override, so the outcome does not depend on which of two
    // values came last.
    if (given.count(name)) throw UsageError("option -" + name + " given twice");
    given[name] = Unquote(arg.substr(eq + 1));
  }
  for (const char* required : {"if", "gf", "sds", "of"}) {
    if (!given.count(required) || given[required].empty())
      throw UsageError(std::string("missing -") + required);
  }
  o.input = given["if"];
  o.geolocation = given["gf"];
  o.sds = SdsList(given["sds"]);
  o.output = given["of"];
  // The format is checked but not stored: Options has no field for it.
  if (given.count("off") && quel::modis::FindGridName(quel::modis::kGridOutputFormats,
                                                        given["off"]) < 0) {
    throw UsageError("-off: output format '" + given["off"] + "' is not supported (" +
                     quel::modis::GridNameList(quel::modis::kGridOutputFormats) + " only)");
  }
  if (given.count("kk")) {
    // Indexed by the position FindGridName returns, so the order here must follow kGridKernels.
    // The assertion below catches a difference in length, not in order.
    static constexpr Kernel kKernels[] = {Kernel::kNearest, Kernel::kBilinear, Kernel::kCubic};
    static_assert(std::size(kKernels) == std::size(quel::modis::kGridKernels));
    const int k = quel::modis::FindGridName(quel::modis::kGridKernels, given["kk"]);
    if (k < 0) {
      throw UsageError("-kk: kernel '" + given["kk"] + "' is not " +
                       quel::modis::GridNameList(quel::modis::kGridKernels));
    }
    o.kernel = kKernels[k];
  }
  if (given.count("oproj")) {
    o.projection = Integer("oproj", given["oproj"]);
    if (!quel::modis::GridProjectionSupported(o.projection))
      throw UsageError("-oproj: projection " + given["oproj"] + " is not supported (" +
                       quel::modis::GridProjectionList() + ")");
  }
  if (given.count("oprm")) {
    const std::vector<std::string> p = Split(given["oprm"], ',');
    // Fewer than 15 values are accepted and the rest stay 0.0, which OutputSrs reads as not given
    // for the spheroid axes, the UTM point and the latitude of true scale.
    if (p.size() > o.parameters.size())
      throw UsageError("-oprm: more than 15 parameters");
    for (size_t i = 0; i < p.size(); ++i) o.parameters[i] = Number("oprm", p[i]);
  }
  if (given.count("osp")) {
    o.spheroid = Integer("osp", given["osp"]);
    // SetBase in projection.cpp uses this code as an index into its spheroid table without a check
    // of its own, so an unsupported one has to stop here.
    if (!quel::modis::GridSpheroidSupported(o.spheroid))
      throw UsageError("-osp: spheroid " + given["osp"] + " is not 0.." +
                       std::to_string(quel::modis::kGridSpheroidCount - 1));
  }
  // The map holds a name at most once, so the counts are 0 or 1 and differ exactly when one corner
  // is missing.
  if (given.count("oul") != given.count("olr"))
    throw UsageError("-oul and -olr go together");
  if (given.count("oul")) {
    o.has_window = true;
    o.upper_left = Corner("oul", given["oul"]);
    o.lower_right = Corner("olr", given["olr"]);
    // Equal edges are refused too, since the window would have no area. Longitudes are compared as
    // written, without wrapping: 170 to 190 passes, while 170 to -170 is refused although it names
    // the same meridians.
    if (!(o.upper_left.lon < o.lower_right.lon) || !(o.upper_left.lat > o.lower_right.lat))
      throw UsageError("-oul must lie west and north of -olr");
  }
  if (given.count("phyc")) o.physical = Flag("phyc", given["phyc"]);
  if (given.count("szc")) o.zenith_correction = Flag("szc", given["szc"]);
  if (given.count("ksat")) o.keep_saturated = Flag("ksat", given["ksat"]);
  if (given.count("compress")) {
    // The lookup gives null for a name it does not know; throwing then means that `compression` is
    // never null in the Options returned.
    o.compression = quel::modis::FindGridCodec(given["compress"]);
    if (!o.compression)
      throw UsageError("-compress: '" + given["compress"] + "' is not " +
                       quel::modis::GridCodecNames());
  }
  return o;
}

}  // namespace swath2grid
