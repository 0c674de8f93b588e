// Temperature and vegetation condition indices: the current value's position between two
// extremes, (v - e2) / (e1 - e2), looked up cell by cell at the same map position.
#pragma once

#include <cstdint>

#include "quelTypes.h"

// 0 done, 2000004 a null input raster, -1 a null path or driver name, an unknown driver or a
// refused creation, a pyramid-layer code unchanged, 4000001 stopped (the output keeps the rows
// written so far).
int32_t ComputeConditionIndex(void* current, void* second, void* third, const char* output_path,
                              const char* driver_name, CGDataBase* database);
