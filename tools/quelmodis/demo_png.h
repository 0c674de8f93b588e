// A small RGB canvas with a built-in 5 x 7 bitmap font, written as PNG (stored deflate blocks,
// so no compression library is needed; the pictures are small).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quel::cli {

struct Rgb {
  uint8_t r, g, b;
};

class Canvas {
 public:
  Canvas(int width, int height, Rgb background);
  int width() const { return width_; }
  int height() const { return height_; }
  void Set(int x, int y, Rgb colour);  // ignores positions off the canvas
  Rgb Get(int x, int y) const;
  void FillRect(int x, int y, int w, int h, Rgb colour);
  void FrameRect(int x, int y, int w, int h, Rgb colour);
  // Text in the built-in font (printable ASCII), each font pixel scale x scale; returns the width.
  int DrawText(int x, int y, const std::string& text, Rgb colour, int scale = 1);
  static int TextWidth(const std::string& text, int scale = 1);
  static int TextHeight(int scale = 1) { return 7 * scale; }
  bool WritePng(const std::string& path) const;
  // The encoded file, for tests.
  std::string EncodePng() const;

 private:
  int width_, height_;
  std::vector<Rgb> pixels_;
};

}  // namespace quel::cli
