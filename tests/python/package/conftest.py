"""Shared inputs: a small sample granule gridded at 1 km, the program beside the package, and
the rasters read back."""

import os
import subprocess

import numpy as np
import pytest
from osgeo import gdal

gdal.UseExceptions()

BUILD = os.environ.get("QUEL_BUILD_DIR", "")
PROGRAM = os.path.join(BUILD, "bin", "quelmodis")


@pytest.fixture(scope="session", autouse=True)
def ini_folder(tmp_path_factory):
    # Look-up tables and parameter files of the runs stay out of the build folder.
    folder = tmp_path_factory.mktemp("ini")
    os.environ["QUEL_INI_DIR"] = str(folder)
    os.environ["QUEL_TEMP_DIR"] = str(tmp_path_factory.mktemp("temp"))
    return folder


@pytest.fixture(scope="session")
def cli():
    """Runs the program with -q; returns the completed process."""
    if not os.access(PROGRAM, os.X_OK):
        pytest.skip("QUEL_BUILD_DIR does not hold bin/quelmodis")

    def run(*args):
        return subprocess.run([PROGRAM, "-q", *map(str, args)], capture_output=True, text=True)

    return run


@pytest.fixture(scope="session")
def granule(tmp_path_factory):
    import quelmodis
    folder = tmp_path_factory.mktemp("granule")
    quelmodis.sample(folder, scans=3, columns=40)
    return folder


@pytest.fixture(scope="session")
def image(granule, tmp_path_factory):
    """The granule gridded at 1 km with the default settings: every band, raw counts."""
    import quelmodis
    written = quelmodis.grid(granule, tmp_path_factory.mktemp("gridded"))
    return next(p for p in written if "PRJ1KM" in p)


def read(path):
    """(cells of every band, geotransform, projection, type) of a raster."""
    ds = gdal.Open(str(path))
    return (ds.ReadAsArray(), ds.GetGeoTransform(), ds.GetProjection(),
            ds.GetRasterBand(1).DataType)


def assert_same_raster(a, b):
    ca, ga, pa, ta = read(a)
    cb, gb, pb, tb = read(b)
    assert (ga, pa, ta) == (gb, pb, tb)
    np.testing.assert_array_equal(ca, cb)
