#include "frame/library_object.h"

namespace {
// The one application object, made at load and destroyed at unload.
CquelModisProduction_DLLApp theApp;
const bool theAppReady = theApp.InitInstance();
}  // namespace
