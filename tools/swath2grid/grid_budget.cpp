/*
 * Sets the memory budget for a run's output grid and refuses a grid that exceeds it. RunGridBudget
 * takes the budget from the environment or the default, and CheckGridSize compares a grid's
 * estimated bytes with it, quoting its origin in the error.
 */
#include "tools/swath2grid/grid_budget.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/swath2grid/options.h"

namespace swath2grid {
namespace {

constexpr double kMb = 1024.0 * 1024.0;
constexpr double kMaxBudgetMb = 1.0e9;  // a petabyte: past it the figure is surely a typo
constexpr double kMaxSide = 1.0e6;      // cells along one side; keeps every index in an int

// Rounds up, so a grid slightly over a whole-megabyte budget does not print the same figure as the
// budget.
std::string Megabytes(double bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f MB", std::ceil(bytes / kMb));
  return text;
}

std::string Cells(double n) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", n);
  return text;
}

}  // namespace

GridBudget RunGridBudget() {
  GridBudget budget;
  const char* env = std::getenv("SWATH2GRID_MAX_GRID_MB");
  if (!env || !*env) return budget;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good value.
  errno = 0;
  const long long mb = std::strtoll(env, &end, 10);
  if (*end != '\0' || errno == ERANGE || mb < 1 || mb > kMaxBudgetMb)
    throw UsageError("SWATH2GRID_MAX_GRID_MB must be a whole number of megabytes from 1 to " +
                     Cells(kMaxBudgetMb) + ", not '" + std::string(env) + "'");
  budget.bytes = static_cast<double>(mb) * kMb;
  budget.origin = "set by SWATH2GRID_MAX_GRID_MB";
  return budget;
}

void CheckGridSize(double width, double height, int layers, int sample_bytes,
                   const GridBudget& budget) {
  // Computed in double, so huge sides cannot overflow. 10700 x 9600 cells with 2 layers of 2 bytes
  // take 36 bytes each, about 3527 MB.
  const double asked =
      width * height * (layers * static_cast<double>(sample_bytes) + kWorkingBytesPerCell);
  const std::string shape = Cells(width) + " x " + Cells(height) + " cells x " +
                            std::to_string(layers) + " layers of " + std::to_string(sample_bytes) +
                            " bytes";
  if (width > kMaxSide || height > kMaxSide)
    throw RunError("the output grid would be " + shape + ": more than " + Cells(kMaxSide) +
                   " cells along a side");
  // Negated so that a NaN size is refused too.
  if (!(asked <= budget.bytes))
    throw RunError("the output grid would be " + shape + ", about " + Megabytes(asked) +
                   " with the gridding's working memory: over the budget of " +
                   Megabytes(budget.bytes) + " (" + budget.origin + ")");
}

}  // namespace swath2grid
