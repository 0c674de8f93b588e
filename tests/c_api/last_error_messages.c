/* A C program that uses only the public headers: a failed export tells why through
   quelGetLastErrorMsg (a missing band, an unreadable input, a formula that does not parse), and
   a later successful call clears the reason. argv[1] is a scratch folder. */
#include <stdio.h>
#include <string.h>

#include "c_check.h"

#include "quelModisProduction.h"
#include "quelRasterData.h"

static int failures = 0;

#define CHECK(cond) CHECK_WITH_REASON(cond, quelGetLastErrorMsg())

/* The reason of the last failed call holds `text`. */
#define REASON_HAS(text) CHECK(strstr(quelGetLastErrorMsg(), (text)) != NULL)

static int write_text(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  fputs(text, f);
  return fclose(f) == 0;
}

/* A georeferenced 2-band UInt16 raster of 4 x 3 cells: band 1 holds 100, band 2 holds 300. */
static void* make_source(const char* path) {
  unsigned short cells[12];
  int b, i;
  void* ds = qvRSCreate(qvRSGetDriverByName("GTiff"), path, 4, 3, 2, QVRS_UInt16, NULL, NULL);
  if (!ds) return NULL;
  qvRSSetNewDefaultGcpPoint(ds, 3, 4, 0.0, 0.0, 1.0, 1.0);
  for (b = 1; b <= 2; ++b) {
    for (i = 0; i < 12; ++i) cells[i] = (unsigned short)(b == 1 ? 100 : 300);
    qvRSRasterIO(qvRSGetRasterBand(ds, b), QVRS_Write, 0, 0, 4, 3, cells, 4, 3, QVRS_UInt16, 0, 0);
  }
  return ds;
}

int main(int argc, char** argv) {
  char source[4096], out[4096], params[4096], text[4096], table[4096], laiParams[4096];
  char lut[8192];
  const tagNdviParam missingBand = {1, 9};
  const tagNdviParam bands = {1, 2};
  void* ds;
  int n;

  if (argc < 2) {
    fprintf(stderr, "usage: %s scratch-folder\n", argv[0]);
    return 2;
  }
  snprintf(source, sizeof source, "%s/c_errors_source.tif", argv[1]);
  snprintf(out, sizeof out, "%s/c_errors_ndvi.tif", argv[1]);
  snprintf(params, sizeof params, "%s/c_errors_ndvi.ini", argv[1]);
  snprintf(text, sizeof text, "%s/c_errors_plain.txt", argv[1]);
  snprintf(table, sizeof table, "%s/c_errors_lut.ini", argv[1]);
  snprintf(laiParams, sizeof laiParams, "%s/c_errors_lai.ini", argv[1]);
  ds = make_source(source);
  CHECK(ds != NULL);
  if (!ds) return 1;

  /* A missing band: which one, and how many the raster has. */
  CHECK(quelNdviProduction(ds, NULL, out, "GTiff", QVRS_Byte, NULL, &missingBand, NULL) != 0);
  REASON_HAS("band 9");
  REASON_HAS("2 bands");

  /* A success clears the reason. */
  CHECK(quelNdviProduction(ds, NULL, out, "GTiff", QVRS_Byte, NULL, &bands, NULL) == 0);
  CHECK(strcmp(quelGetLastErrorMsg(), "") == 0);

  /* An unreadable input: a text file where a raster is expected. */
  CHECK(write_text(text, "not a raster\n"));
  CHECK(MakeSureImgIsExist(text) == 0);
  REASON_HAS("c_errors_plain.txt");
  /* ... and where a product opens it itself: the land cover named by LAI's parameter file. */
  strcpy(lut, "header\n");
  for (n = 0; n < 20; ++n) strcat(lut, "0 1 2 3 4 5 6\n");
  CHECK(write_text(table, lut));
  snprintf(lut, sizeof lut, "[LAI Land Cover]\nLandCover=%s\n", text);
  CHECK(write_text(laiParams, lut));
  CHECK(quelLaiByNdvi(ds, NULL, out, "GTiff", QVRS_Float32, table, laiParams, NULL) == -1);
  REASON_HAS("land cover");
  REASON_HAS("c_errors_plain.txt");

  /* A formula that does not parse: its offset, and the key and file it came from. */
  CHECK(write_text(params, "[NDVI Process Setting]\nStretchMethod=(I1+)\n"));
  CHECK(quelNdviProduction(ds, NULL, out, "GTiff", QVRS_Byte, params, NULL, NULL) == 2);
  REASON_HAS("byte 4");
  REASON_HAS("StretchMethod");
  REASON_HAS("c_errors_ndvi.ini");

  /* The code table is the library's; its texts are static. */
  CHECK(strstr(quelCodeMeaning(QUEL_STOPPED), "mask") != NULL);
  CHECK(strstr(quelCodeMeaning(2), "formula") != NULL);

  qvRSClose(ds);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
