// The sections and keys the library reads from each kind of settings file, with each key's
// type and the value the library takes when the key is absent. Built from the library's own
// tables (the formula rows, the batch step rows), so a product added there is known here.
#pragma once

#include <string>
#include <vector>

namespace quel::cli {

enum class SettingsKind { Batch, Product, Composite };

enum class ValueType {
  Text,
  Int,         // a decimal whole number
  Double,      // a number with '.' as decimal mark
  Switch,      // read as a boolean: 1/0, true/false, yes/no, on/off
  LeadingOne,  // on when its first character is "1"; written 0 or 1
  Resolution,  // `digits` characters, each 0 or 1 (1 km, 500 m, 250 m)
  ProjectionParameters,  // fifteen comma-separated numbers
  Choice,                // one of `choices`, in any case
  SdsList,               // the gridding's "NAME,f,f,...;NAME,..." list
  GridProjection,        // a projection code the gridding tool supports
  GridSpheroid           // a spheroid code the gridding tool supports
};

struct KeySchema {
  std::string key;
  ValueType type;
  std::string fallback;  // what the library uses when the key is absent ("" reads empty)
  int digits = 0;        // Resolution only
  std::vector<std::string> choices = {};  // Choice only, as the library names them
};

struct SectionSchema {
  std::string name;
  std::vector<KeySchema> keys;
};

// The sections of a kind, in the order the library reads them. `product` narrows a Product
// file to one command's sections ("ndvi", "lai", "lst2"; empty: every product's). A Composite
// file has one section per composite under any name: its schema is one section named "".
std::vector<SectionSchema> SettingsSchema(SettingsKind kind, const std::string& product = "");

// The shortest text of `value` that reads back the same, in the C form whatever the locale.
std::string NumberText(double value);

// "batch", "product", "composite".
const char* KindName(SettingsKind kind);

}  // namespace quel::cli
