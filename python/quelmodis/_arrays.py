"""The band-math language over numpy arrays in memory."""

import numpy as np

from . import _core
from ._run import Error

# numpy's types and the engine's output type codes.
_TYPE_CODES = {np.dtype(np.uint8): 1, np.dtype(np.uint16): 2, np.dtype(np.int16): 3,
               np.dtype(np.uint32): 4, np.dtype(np.int32): 5, np.dtype(np.float32): 6,
               np.dtype(np.float64): 7}


def calc_arrays(formula, *arrays, dtype=np.float32):
    """Evaluates `formula` (the language of `quelmodis calc`: I1..I14, + - * /, comparisons,
    AND, OR, IF, ABS SQRT EXP LOG POW MIN MAX) over numpy arrays: Ik is the k-th array. The
    arrays (or scalars) are broadcast to one shape and read as float64; the result is converted
    to `dtype` (uint8, uint16, int16, uint32, int32, float32 or float64) exactly as `calc`
    converts it for a raster: rounded and saturated, NaN 0 for the integer types. No file is
    written; the GIL is released while the engine works, so dask or xarray
    (``xarray.apply_ufunc(..., dask="parallelized")``) may call it from several threads.

    Raises quelmodis.Error with the engine's code (2 for a formula that does not parse, 3 for
    an input the formula names beyond the arrays) and its message."""
    dtype = np.dtype(dtype)
    if dtype not in _TYPE_CODES:
        raise TypeError("dtype must be one of %s, not %s"
                        % (", ".join(str(t) for t in _TYPE_CODES), dtype))
    inputs = [np.ascontiguousarray(a, dtype=np.float64)
              for a in np.broadcast_arrays(*[np.asarray(a) for a in arrays])] if arrays else []
    code, message, result = _core.evaluate(formula, inputs, _TYPE_CODES[dtype])
    if code != 0:
        raise Error(code, message, 1, [message])
    return result
