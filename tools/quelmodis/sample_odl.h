// Builder of the ODL text that HDF-EOS files keep in their CoreMetadata.0, ArchiveMetadata.0 and
// StructMetadata.0 attributes: nested GROUP / OBJECT blocks of KEY = value lines, ending in END.
//
// Readers split the text on newlines and parse each value as a literal, so values never hold a
// newline or '=' and strings are double-quoted; the builder checks this.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quel::sample {

class OdlText {
 public:
  // `indent`: written once per nesting level; `separator`: between key and value. ECS
  // metadata reads "  KEY = value"; HDF-EOS structure metadata "\tKey=value", which its own
  // parser needs.
  explicit OdlText(std::string indent = "  ", std::string separator = " = ")
      : indent_(std::move(indent)), separator_(std::move(separator)) {}

  void Group(const std::string& name) { Open("GROUP", name); }
  void EndGroup() { Close("END_GROUP"); }
  void Object(const std::string& name) { Open("OBJECT", name); }
  void EndObject() { Close("END_OBJECT"); }

  // KEY = value, the value written as it is (a number, a list, an already quoted string).
  void Line(const std::string& key, const std::string& value);

  // An ECS item: OBJECT = NAME, an optional CLASS, NUM_VAL and VALUE, END_OBJECT = NAME.
  // `value` is written as it is; Quote() makes a string value.
  void Item(const std::string& name, const std::string& value, int num_val = 1,
            const std::string& class_id = "");

  // The finished text: every block closed, then END.
  std::string Finish();

 private:
  void Open(const char* key, const std::string& name);
  void Close(const char* key);

  std::string indent_, separator_;
  std::vector<std::string> open_;
  std::string text_;
};

// "text" with the quotes readers expect of a string value.
std::string Quote(const std::string& text);

// A parenthesised list of already formatted values: (a, b, c); HDF-EOS structure lists take
// separator "," (its parser splits on the comma alone).
std::string List(const std::vector<std::string>& values, const std::string& separator = ", ");

// A number as ODL writes it: shortest form that reads back the same double, never with a
// leading zero in front of other digits ("0.5", "-12.25", "61").
std::string Number(double value);

}  // namespace quel::sample
