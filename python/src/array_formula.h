// quelmodis._core.evaluate: the band-math engine over numpy arrays.
#pragma once

#include <pybind11/pybind11.h>

namespace quel::python {

void AddArrayFormula(pybind11::module_& m);

}  // namespace quel::python
