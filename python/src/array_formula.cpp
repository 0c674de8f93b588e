/*
 * Evaluates a band-math formula over numpy arrays and hands the engine's outcome back as a tuple.
 * The inputs arrive as contiguous doubles, the result array is allocated in the requested type,
 * and the engine writes straight into its buffer. Python objects are touched only before and after
 * the engine call, which runs without the GIL.
 */
#include "python/src/array_formula.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "quelImgProc.h"

namespace py = pybind11;

namespace quel::python {
namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// numpy's type for each output type code of the engine.
py::dtype DtypeOf(int type) {
  switch (type) {
    case QVRS_Byte: return py::dtype::of<uint8_t>();
    case QVRS_UInt16: return py::dtype::of<uint16_t>();
    case QVRS_Int16: return py::dtype::of<int16_t>();
    case QVRS_UInt32: return py::dtype::of<uint32_t>();
    case QVRS_Int32: return py::dtype::of<int32_t>();
    case QVRS_Float32: return py::dtype::of<float>();
    case QVRS_Float64: return py::dtype::of<double>();
    default: throw py::value_error("unknown output type code " + std::to_string(type));
  }
}

// Inputs of one shape (the Python side broadcasts them); returns (code, message, result).
py::tuple Evaluate(const std::string& formula, const std::vector<Doubles>& inputs, int type) {
  const py::dtype dtype = DtypeOf(type);
  std::vector<py::ssize_t> shape;
  // With no inputs the shape stays empty, which makes a zero-dimensional array, so the engine is
  // asked for one cell.
  if (!inputs.empty()) shape.assign(inputs[0].shape(), inputs[0].shape() + inputs[0].ndim());
  py::array result(dtype, shape);
  std::vector<const double*> pointers;
  for (const Doubles& input : inputs) {
    // The engine gets one cell count for all the pointers, so each input must hold that many
    // doubles.
    if (input.size() != result.size()) throw py::value_error("the arrays differ in size");
    pointers.push_back(input.data());
  }
  void* output = result.mutable_data();
  const auto cells = static_cast<int64_t>(result.size());
  int32_t code = 0;
  std::string message;
  {
    py::gil_scoped_release release;
    code = quelEvaluateFormula(formula.c_str(), static_cast<int32_t>(pointers.size()),
                               pointers.data(), cells, static_cast<QVRSDataType>(type), output);
    // A nonzero code is returned, not raised; the array was allocated unfilled, so its cells may
    // then mean nothing.
    if (code != 0) message = quelGetEngineLastErrorMsg();
  }
  return py::make_tuple(code, message, result);
}

}  // namespace

void AddArrayFormula(py::module_& m) {
  m.def("evaluate", &Evaluate, py::arg("formula"), py::arg("inputs"), py::arg("type"),
        "The formula over arrays of one shape: (code, message, result of the type code).");
}

}  // namespace quel::python
