// The peer the engine must beat: NDVI over GDAL as a careful engineer writes it by hand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quel_bench {

// The engine's NDVI arithmetic for one pixel (NIR n, red r, 65535 the fill), converted to Byte as
// GDAL converts doubles: NaN to 0, saturation, halves away from zero.
uint8_t NdviByte(uint16_t n, uint16_t r);

// NdviByte over n pixels, written so that the compiler vectorises it.
void NdviBytes(const uint16_t* nir, const uint16_t* red, std::size_t n, uint8_t* out);

// Computes NDVI of bands 1 (NIR) and 2 (red) of `in` into a new Byte GeoTIFF `out` laid out as
// the engine's outputs are. One thread per core of the affinity set, each reading through its own
// handle and computing its blocks; the calling thread writes the blocks in order. 0 on success.
int RunHandLoop(const char* in, const char* out);

}  // namespace quel_bench
