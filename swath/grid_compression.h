// How the gridding tool compresses its GeoTIFF blocks (-compress, settings key COMPRESS): one
// table for the library, which checks a settings file's value, and the tool, which applies it.
//
// Header-only and standard C++ only: the tool links GDAL but not the library.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "swath/choice_list.h"

namespace quel::modis {

struct GridCodec {
  const char* name;  // the GeoTIFF driver's COMPRESS value
  bool predictor;    // differencing before compression: 2 for counts, 3 for physical values
};

// Uncompressed first: the default. Every GIS reads it, and the product steps that read the
// gridded images back spend no time inflating them.
inline constexpr GridCodec kGridCodecs[] = {
    {"NONE", false}, {"DEFLATE", true}, {"ZSTD", true}, {"LZW", false}};

inline constexpr const GridCodec& kDefaultGridCodec = kGridCodecs[0];

// `codec` is an entry of kGridCodecs.
inline bool Compresses(const GridCodec& codec) { return &codec != &kDefaultGridCodec; }

// The codec a value names, in any case; nullptr when it names none.
inline const GridCodec* FindGridCodec(const std::string& value) {
  for (const GridCodec& codec : kGridCodecs) {
    const std::string name = codec.name;
    bool same = name.size() == value.size();
    for (size_t i = 0; same && i < name.size(); ++i)
      same = std::toupper(static_cast<unsigned char>(value[i])) == name[i];
    if (same) return &codec;
  }
  return nullptr;
}

// "NONE, DEFLATE, ZSTD or LZW", for messages.
inline std::string GridCodecNames() {
  std::vector<std::string> names;
  for (const GridCodec& codec : kGridCodecs) names.push_back(codec.name);
  return ChoiceList(names);
}

}  // namespace quel::modis
