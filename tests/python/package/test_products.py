"""Every product through Python equals the program's output on the same input."""

import os
import shutil
import types

import numpy as np
import pytest
from osgeo import gdal

import quelmodis
from conftest import assert_same_raster


def _write_lai_table(path):
    rows = ["NDVI\tGRASS\tSHRUB\tCROP\tSAVANNA\tBROADLEAF\tNEEDLELEAF"]
    for i in range(20):
        rows.append("\t".join(["%.2f" % (i * 0.05)] + ["%.2f" % (i * 0.05 * c) for c in range(1, 7)]))
    path.write_text("\n".join(rows) + "\n")


def _write_landcover(path, like):
    src = gdal.Open(like)
    ds = gdal.GetDriverByName("GTiff").Create(str(path), src.RasterXSize, src.RasterYSize, 1,
                                               gdal.GDT_Byte)
    ds.SetGeoTransform(src.GetGeoTransform())
    ds.SetProjection(src.GetProjection())
    classes = (np.indices((src.RasterYSize, src.RasterXSize)).sum(axis=0) % 6 + 1)
    ds.GetRasterBand(1).WriteArray(classes.astype(np.uint8))
    ds = None


@pytest.fixture(scope="session")
def inputs(image, cli, tmp_path_factory):
    """The gridded image and the products the multi-date and mask commands take, made by the
    program."""
    folder = tmp_path_factory.mktemp("inputs")
    f = types.SimpleNamespace(image=image)
    for name, args in [("ndvi", ["ndvi", image]), ("cloud", ["cloud", image]),
                       ("lst", ["lst", image, "--type", "float32"])]:
        setattr(f, name, str(folder / (name + ".tif")))
        assert cli(*args, getattr(f, name)).returncode == 0
    for name, source, formula in [("ndvi_low", f.ndvi, "I1*0.8"), ("ndvi_high", f.ndvi, "I1*1.2+1"),
                                  ("lst_low", f.lst, "I1-4"), ("lst_high", f.lst, "I1+6")]:
        setattr(f, name, str(folder / (name + ".tif")))
        result = cli("calc", "--formula", formula, "--input", source + ":1", getattr(f, name))
        assert result.returncode == 0, result.stderr
    f.table = folder / "lut.txt"
    _write_lai_table(f.table)
    f.landcover = folder / "landcover.tif"
    _write_landcover(f.landcover, image)
    return f


# (command, positional arguments given OUT, keyword options); the program gets the same as
# --options before the positional arguments.
CASES = [
    ("ndvi", lambda f, out: [f.image, out], {}),
    ("ndvi", lambda f, out: [f.image, out], {"type": "float32", "red": 1, "nir": 2}),
    ("ndvi", lambda f, out: [f.image, out + ".img"], {"driver": "HFA", "co": ["COMPRESSED=YES"]}),
    ("ndsi", lambda f, out: [f.image, out], {}),
    ("ndwi", lambda f, out: [f.image, out], {}),
    ("rvi", lambda f, out: [f.image, out], {"type": "float32"}),
    ("evi", lambda f, out: [f.image, out], {}),
    ("vswi", lambda f, out: [f.image, out], {}),
    ("lst", lambda f, out: [f.image, out], {"type": "float32"}),
    ("cloud", lambda f, out: [f.image, out], {}),
    ("pti", lambda f, out: [f.image, out], {"night": None}),
    ("lst2", lambda f, out: [f.image, out], {}),
    ("lai", lambda f, out: [f.image, out], {"table": None, "landcover": None}),
    ("lai-by-ndvi", lambda f, out: [f.ndvi, out], {"table": None, "landcover": None}),
    ("composite", lambda f, out: [out, [f.ndvi, f.ndvi_low, f.ndvi_high]], {"method": "max"}),
    ("tci", lambda f, out: [f.lst, f.lst_low, f.lst_high, out], {}),
    ("vci", lambda f, out: [f.ndvi, f.ndvi_low, f.ndvi_high, out], {}),
    ("avi", lambda f, out: [f.ndvi, f.ndvi_low, out], {}),
]

# Options whose value is one of the inputs, named by the option.
INPUT_OPTIONS = {"night": "image", "table": "table", "landcover": "landcover"}


def _resolve(options, f):
    resolved = {}
    for key, value in options.items():
        if key in INPUT_OPTIONS:
            value = getattr(f, INPUT_OPTIONS[key])
        resolved[key] = value
    return resolved


def _command_line(command, positionals, options):
    args = [command]
    for key, value in options.items():
        for item in value if isinstance(value, list) else [value]:
            args += ["--" + key.replace("_", "-"), str(item)]
    for p in positionals:
        args += [str(x) for x in p] if isinstance(p, list) else [str(p)]
    return args


@pytest.mark.parametrize("command,positionals,options", CASES,
                         ids=["%s-%d" % (c[0], i) for i, c in enumerate(CASES)])
def test_python_writes_what_the_program_writes(command, positionals, options, inputs, cli,
                                               tmp_path):
    options = _resolve(options, inputs)
    by_program = positionals(inputs, str(tmp_path / "program.tif"))
    by_python = positionals(inputs, str(tmp_path / "python.tif"))
    result = cli(*_command_line(command, by_program, options))
    assert result.returncode == 0, result.stderr
    function = getattr(quelmodis, command.replace("-", "_"))
    written = function(*by_python, **options)
    out = next(p for p in by_python if isinstance(p, str) and "python" in p)
    assert written == [out]
    assert_same_raster(next(p for p in by_program if isinstance(p, str) and "program" in p), out)


def test_mask_stamps_in_place_as_the_program_does(inputs, cli, tmp_path):
    by_program, by_python = tmp_path / "program.tif", tmp_path / "python.tif"
    shutil.copy(inputs.ndvi, by_program)
    shutil.copy(inputs.ndvi, by_python)
    assert cli("mask", by_program, inputs.cloud, "--codes", "255,254").returncode == 0
    quelmodis.mask(by_python, inputs.cloud, codes=[255, 254])
    assert_same_raster(by_program, by_python)
    assert os.path.getsize(by_python) > 0


def test_calc_writes_what_the_program_writes(inputs, cli, tmp_path):
    formula = "IF(I1>I2, (I1-I2)/(I1+I2), -1)"
    result = cli("calc", "--formula", formula, "--input", inputs.image + ":2", "--input",
                 inputs.ndvi + ":1", "--type", "float64", tmp_path / "program.tif")
    assert result.returncode == 0, result.stderr
    quelmodis.calc(formula, [(inputs.image, 2), (inputs.ndvi, 1)], tmp_path / "python.tif",
                   type="float64")
    assert_same_raster(tmp_path / "program.tif", tmp_path / "python.tif")
