/*
 * Builds ODL text by appending lines to one string, while a stack of open blocks supplies the
 * indentation and the names for the closing lines. Groups and objects both go through Open and
 * Close, and their lines pass through Line, which refuses a bad value before anything is written.
 * Finish comes last, since it throws while a block is still open.
 */
#include "tools/quelmodis/sample_odl.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quel::sample {
namespace {

void CheckValue(const std::string& key, const std::string& value) {
  if (value.find_first_of("\n\r=") != std::string::npos)
    throw std::invalid_argument("ODL value of " + key + " holds a newline or '='");
}

}  // namespace

void OdlText::Open(const char* key, const std::string& name) {
  Line(key, name);
  // Key and name share one entry split by a newline. Line has already refused a newline in the
  // name, so Close can cut at the first one.
  open_.push_back(std::string(key) + "\n" + name);
}

void OdlText::Close(const char* key) {
  if (open_.empty()) throw std::logic_error(std::string(key) + " without an open block");
  const std::string top = open_.back();
  const std::string opened = top.substr(0, top.find('\n'));
  const std::string name = top.substr(top.find('\n') + 1);
  // Both sides agree for a group closed as a group or an object closed as an object; a mismatch
  // throws before the stack or the text changes.
  if ((opened == "GROUP") != (std::string(key) == "END_GROUP"))
    throw std::logic_error(std::string(key) + " closes an " + opened);
  open_.pop_back();
  Line(key, name);
}

void OdlText::Line(const std::string& key, const std::string& value) {
  CheckValue(key, value);
  // Open() writes its line before entering the block, Close() after leaving it.
  for (size_t i = 0; i < open_.size(); ++i) text_ += indent_;
  text_ += key + separator_ + value + "\n";
}

void OdlText::Item(const std::string& name, const std::string& value, int num_val,
                   const std::string& class_id) {
  Object(name);
  if (!class_id.empty()) Line("CLASS", Quote(class_id));
  Line("NUM_VAL", std::to_string(num_val));
  Line("VALUE", value);
  EndObject();
}

std::string OdlText::Finish() {
  if (!open_.empty()) throw std::logic_error("ODL block " + open_.back() + " left open");
  return text_ + "END\n";
}

std::string Quote(const std::string& text) {
  if (text.find('"') != std::string::npos)
    throw std::invalid_argument("ODL string holds a quote: " + text);
  return "\"" + text + "\"";
}

std::string List(const std::vector<std::string>& values, const std::string& separator) {
  std::string out = "(";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? separator : "") + values[i];
  return out + ")";
}

std::string Number(double value) {
  char buf[40];
  // 0.5 already reads back at six digits, while 0.1 + 0.2 needs all 17, which is enough for any
  // finite double.
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

}  // namespace quel::sample
