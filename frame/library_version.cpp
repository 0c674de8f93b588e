// The version the library was built as, for hosts that check it against their headers.
#include "quelModisProduction.h"
#include "quelVersion.h"

extern "C" {

QUEL_API const char* quelGetVersion(void) { return QUEL_VERSION_STRING; }

}  // extern "C"
