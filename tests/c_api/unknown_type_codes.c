/* A C caller may pass any int where a sample type is asked for. Every entry that takes one
   refuses a code outside 1..7 with its failure result and creates nothing; under the sanitizers
   no out-of-range enumeration value may be loaded on the way. argv[1] is a scratch folder. */
#include <stdio.h>
#include <string.h>

#include "quelImgProc.h"
#include "quelModisProduction.h"
#include "quelRasterData.h"

static int failures = 0;

#define CHECK(cond, code)                                                          \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      fprintf(stderr, "%s:%d: type code %d: check failed: %s\n", __FILE__, __LINE__, \
              (code), #cond);                                                      \
      ++failures;                                                                  \
    }                                                                              \
  } while (0)

static int exists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f) fclose(f);
  return f != NULL;
}

int main(int argc, char** argv) {
  static const int codes[] = {0, 8, 99, -3};
  char source[4096], out[4096];
  double values[12] = {0};
  unsigned char typed[96];
  void *ds, *band, *buffer, *sources[2];
  const int32_t bands[2] = {1, 2};
  const tagNdviParam ndvi = {1, 2};
  size_t i;

  if (argc < 2) {
    fprintf(stderr, "usage: %s scratch-folder\n", argv[0]);
    return 2;
  }
  snprintf(source, sizeof source, "%s/unknown_type_source.tif", argv[1]);
  ds = qvRSCreate(qvRSGetDriverByName("GTiff"), source, 4, 3, 2, QVRS_UInt16, NULL, NULL);
  if (!ds) {
    fprintf(stderr, "cannot create %s\n", source);
    return 1;
  }
  band = qvRSGetRasterBand(ds, 1);
  sources[0] = sources[1] = ds;

  for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    const int code = codes[i];
    const QVRSDataType type = (QVRSDataType)code;

    snprintf(out, sizeof out, "%s/unknown_type_%d.tif", argv[1], (int)i);
    remove(out);
    CHECK(qvRSCreate(qvRSGetDriverByName("GTiff"), out, 4, 3, 1, type, NULL, NULL) == NULL, code);
    CHECK(!exists(out), code);
    buffer = (void*)1;
    CHECK(qvRSNewValueData(type, &buffer, 4) != 0 && buffer == NULL, code);
    CHECK(qvRSGetDataTypeSize(type) == 0, code);
    CHECK(qvRSRasterIO(band, QVRS_Read, 0, 0, 4, 3, typed, 4, 3, type, 0, 0) != 0, code);
    CHECK(qvRSConvNValues(type, typed, 4, values) != 0, code);
    CHECK(qvConvNDValues(values, type, typed, 4) != 0, code);

    CHECK(quelSigleImgFormular(ds, bands, 2, NULL, "I1+I2", "t", out, type, "GTiff", NULL) ==
              QUEL_ENGINE_BAD_ARGUMENT,
          code);
    CHECK(quelMultiImgFormular(sources, bands, 2, "I1+I2", "t", out, type, "GTiff", NULL, NULL) ==
              QUEL_ENGINE_BAD_ARGUMENT,
          code);
    /* A formula product hands the type on unchanged: the engine's refusal comes back. */
    CHECK(quelNdviProduction(ds, NULL, out, "GTiff", type, NULL, &ndvi, NULL) ==
              QUEL_ENGINE_BAD_ARGUMENT,
          code);
    CHECK(!exists(out), code);
  }
  qvRSClose(ds);
  remove(source);

  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
