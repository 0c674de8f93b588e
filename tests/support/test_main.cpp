// Test entry point: runs every suite under a locale whose decimal mark is a comma, when the
// machine has one, so that number parsing and printing cannot silently depend on the locale.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  const char* const candidates[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"};
  for (const char* name : candidates) {
    if (std::setlocale(LC_ALL, name)) break;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
