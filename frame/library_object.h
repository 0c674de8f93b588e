// The library's application object: created when the library is loaded, holds no state.
#pragma once

class CquelModisProduction_DLLApp {
 public:
  CquelModisProduction_DLLApp() = default;
  virtual ~CquelModisProduction_DLLApp() = default;
  // Only the base initialisation; always succeeds.
  virtual bool InitInstance() { return true; }
};
