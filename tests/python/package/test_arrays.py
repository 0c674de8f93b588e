"""calc_arrays: the band-math language over numpy arrays, with the results of a raster run."""

import numpy as np
import pytest
from osgeo import gdal

import quelmodis


@pytest.fixture(scope="module")
def abc():
    rng = np.random.default_rng(11)
    a, b, c = (rng.uniform(-2.0, 2.0, (37, 53)) for _ in range(3))
    # Values the language treats specially: zero divisors, NaN operands, exact ties.
    a[0, :5] = [0.0, 0.0, np.nan, 1.5, -0.0]
    b[0, :5] = [0.0, 1.0, 0.5, 1.5, 0.0]
    c[1, :3] = np.nan
    return a, b, c


def _truth(x):
    return np.asarray(x, dtype=np.float64)


# The language's cases and what numpy computes for them.
CASES = [
    ("I1+I2*I3", lambda a, b, c: a + b * c),
    ("(I1-I2)/(I1+I2)", lambda a, b, c: (a - b) / (a + b)),
    ("-I1 - -I2", lambda a, b, c: -a + b),
    ("I1/I2", lambda a, b, c: a / b),
    ("I1=I2", lambda a, b, c: _truth(a == b)),
    ("I1<>I2", lambda a, b, c: _truth(a != b)),
    ("I1<I2", lambda a, b, c: _truth(a < b)),
    ("I1>=I2", lambda a, b, c: _truth(a >= b)),
    ("I1>0 AND I2>0 OR I3>1", lambda a, b, c: _truth(((a > 0) & (b > 0)) | (c > 1))),
    ("IF(I1>I2, I1, I3)", lambda a, b, c: np.where(a > b, a, c)),
    ("IF(I3, 1, 2)", lambda a, b, c: np.where((c != 0) & ~np.isnan(c), 1.0, 2.0)),
    ("ABS(I1) + SQRT(I2) + EXP(I3)", lambda a, b, c: np.abs(a) + np.sqrt(b) + np.exp(c)),
    ("LOG(I1)", lambda a, b, c: np.log(a)),
    ("POW(I1, 2) + POW(I2, 0.5)", lambda a, b, c: np.power(a, 2) + np.power(b, 0.5)),
    ("MIN(I1, I2, I3)", lambda a, b, c: np.fmin(np.fmin(a, b), c)),
    ("MAX(I1, I3)", lambda a, b, c: np.fmax(a, c)),
    ("-1 < I1 < 1", lambda a, b, c: _truth((-1 < a) & (a < 1))),
    ("(-1 < I1) < 1", lambda a, b, c: _truth(_truth(-1 < a) < 1)),
    ("if(i1 > 0,\n\t2 * 3 + 1, i2)", lambda a, b, c: np.where(a > 0, 7.0, b)),
]


@pytest.mark.parametrize("formula,expected", CASES, ids=[c[0] for c in CASES])
def test_the_language_computes_what_numpy_does(abc, formula, expected):
    with np.errstate(all="ignore"):
        want = expected(*abc)
    got = quelmodis.calc_arrays(formula, *abc, dtype=np.float64)
    assert got.shape == abc[0].shape and got.dtype == np.float64
    np.testing.assert_allclose(got, want, rtol=1e-13, atol=0, equal_nan=True)


def _as_raster(path, arrays):
    rows, cols = arrays[0].shape
    ds = gdal.GetDriverByName("GTiff").Create(str(path), cols, rows, len(arrays), gdal.GDT_Float64)
    for i, a in enumerate(arrays, 1):
        ds.GetRasterBand(i).WriteArray(a)
    ds = None


@pytest.mark.parametrize("dtype,type_name", [(np.uint8, "byte"), (np.int16, "int16"),
                                             (np.uint16, "uint16"), (np.int32, "int32"),
                                             (np.uint32, "uint32"), (np.float32, "float32")])
def test_the_conversion_to_the_output_type_is_the_raster_runs(abc, tmp_path, dtype, type_name):
    # Scaled so that rounding, saturation at both ends and NaN all occur.
    formula = "I1 * 40000 / I2"
    source = tmp_path / "abc.tif"
    _as_raster(source, abc)
    out = tmp_path / "calc.tif"
    quelmodis.calc(formula, [(source, 1), (source, 2)], out, type=type_name)
    from_file = gdal.Open(str(out)).ReadAsArray()
    from_memory = quelmodis.calc_arrays(formula, *abc[:2], dtype=dtype)
    assert from_memory.dtype == dtype
    np.testing.assert_array_equal(from_memory, from_file)


def test_arrays_broadcast_and_take_any_numeric_type():
    rows = np.arange(4, dtype=np.uint16).reshape(4, 1)
    cols = np.arange(3, dtype=np.int32)
    got = quelmodis.calc_arrays("I1 * 10 + I2 + I3", rows, cols, 0.5)
    np.testing.assert_array_equal(got, (rows * 10 + cols + 0.5).astype(np.float32))


def test_large_arrays_split_over_threads_give_the_same_values():
    a = np.linspace(-5.0, 5.0, 3_000_001)
    got = quelmodis.calc_arrays("IF(I1 > 0, SQRT(I1), I1 * I1)", a, dtype=np.float64)
    np.testing.assert_array_equal(got, np.where(a > 0, np.sqrt(np.abs(a)), a * a))


@pytest.mark.parametrize("formula,arrays,code,said", [
    ("I1 +", 1, 2, "byte 4"),
    ("I1 + I3", 2, 3, "I3"),
    ("", 1, 2, "empty"),
])
def test_formula_errors_raise_with_the_engines_code(formula, arrays, code, said):
    with pytest.raises(quelmodis.Error) as caught:
        quelmodis.calc_arrays(formula, *([np.zeros(3)] * arrays))
    assert caught.value.code == code and said in caught.value.message


def test_an_unknown_dtype_is_refused():
    with pytest.raises(TypeError, match="int8"):
        quelmodis.calc_arrays("I1", np.zeros(2), dtype=np.int8)
