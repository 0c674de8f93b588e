/* The band-math formula over values in memory, as a C caller sees it: the conversion to the
   output type, every refusal with its engine code and reason, and a stop. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "quelImgProc.h"
#include "quelProgress.h"

static int failures = 0;

#define CHECK(cond) CHECK_WITH_REASON(cond, quelGetEngineLastErrorMsg())

int main(void) {
  const double a[5] = {1.0, 2.5, -3.0, 300.0, NAN};
  const double b[5] = {1.0, 2.0, 2.0, 1.0, 1.0};
  const double* inputs[2] = {a, b};
  const double* missing[2] = {a, NULL};
  unsigned char bytes[5];
  double doubles[5];
  int32_t code;
  enum { kLarge = 1 << 22 };
  double* large;
  float* out;
  const double* largeInputs[1];

  /* Byte: rounded, saturated at both ends, NaN 0. */
  CHECK(quelEvaluateFormula("I1*I2", 2, inputs, 5, QVRS_Byte, bytes) == 0);
  CHECK(bytes[0] == 1 && bytes[1] == 5 && bytes[2] == 0 && bytes[3] == 255 && bytes[4] == 0);
  CHECK(strcmp(quelGetEngineLastErrorMsg(), "") == 0);
  /* A constant formula fills every cell. */
  CHECK(quelEvaluateFormula("2+3*4", 1, inputs, 5, QVRS_Float64, doubles) == 0);
  CHECK(doubles[0] == 14.0 && doubles[4] == 14.0);
  /* No cells is no work. */
  CHECK(quelEvaluateFormula("I1", 1, NULL, 0, QVRS_Float64, NULL) == 0);

  code = quelEvaluateFormula("I1+", 1, inputs, 5, QVRS_Float64, doubles);
  CHECK(code == QUEL_ENGINE_PARSE_ERROR && strstr(quelGetEngineLastErrorMsg(), "byte 3"));
  code = quelEvaluateFormula("I1+I3", 2, inputs, 5, QVRS_Float64, doubles);
  CHECK(code == QUEL_ENGINE_BAD_INPUT && strstr(quelGetEngineLastErrorMsg(), "I3"));
  CHECK(quelEvaluateFormula("I1", 0, inputs, 5, QVRS_Float64, doubles) == QUEL_ENGINE_BAD_INPUT);
  CHECK(quelEvaluateFormula("I1", 15, inputs, 5, QVRS_Float64, doubles) == QUEL_ENGINE_BAD_INPUT);
  CHECK(quelEvaluateFormula(NULL, 1, inputs, 5, QVRS_Float64, doubles) == QUEL_ENGINE_BAD_ARGUMENT);
  CHECK(quelEvaluateFormula("I1", 1, inputs, 5, (QVRSDataType)9, doubles) ==
        QUEL_ENGINE_BAD_ARGUMENT);
  CHECK(quelEvaluateFormula("I1", 2, missing, 5, QVRS_Float64, doubles) ==
        QUEL_ENGINE_BAD_ARGUMENT);
  CHECK(quelEvaluateFormula("I1", 1, inputs, 5, QVRS_Float64, NULL) == QUEL_ENGINE_BAD_ARGUMENT);
  CHECK(quelEvaluateFormula("I1", 1, inputs, -1, QVRS_Float64, doubles) ==
        QUEL_ENGINE_BAD_ARGUMENT);
  CHECK(strlen(quelGetEngineLastErrorMsg()) > 0);

  /* A stop asked for before the work ends it (on every thread) with the engine's code. */
  large = calloc(kLarge, sizeof(double));
  out = malloc(kLarge * sizeof(float));
  if (!large || !out) return 1;
  largeInputs[0] = large;
  QuelRequestStop();
  CHECK(quelEvaluateFormula("I1+1", 1, largeInputs, kLarge, QVRS_Float32, out) ==
        QUEL_ENGINE_STOPPED);
  QuelClearStopRequest();
  CHECK(quelEvaluateFormula("I1+1", 1, largeInputs, kLarge, QVRS_Float32, out) == 0);
  CHECK(out[0] == 1.0f && out[kLarge - 1] == 1.0f);
  free(large);
  free(out);
  return failures == 0 ? 0 : 1;
}
