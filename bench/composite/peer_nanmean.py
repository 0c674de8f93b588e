"""Peer of the compositor's mean rule in numpy: stack the inputs, blank the specials to NaN,
nanmean over the stack, then the same water and cloud limits and fall-backs.

usage: peer_nanmean.py OUT IN1 IN2 ... (no-data 253, water 254, cloud 255, limits 0)
"""
import sys
import warnings

import numpy as np
from osgeo import gdal

NODATA, WATER, CLOUD = 253.0, 254.0, 255.0
MAX_WATER, MAX_CLOUD = 0, 0


def main(out_path, in_paths):
    gdal.UseExceptions()
    first = gdal.Open(in_paths[0])
    rows, cols = first.RasterYSize, first.RasterXSize
    stack = np.empty((len(in_paths), rows, cols), dtype=np.float32)
    for k, path in enumerate(in_paths):
        dataset = gdal.Open(path)  # kept alive while its band is read
        stack[k] = dataset.GetRasterBand(1).ReadAsArray()
    water = (stack == WATER).sum(axis=0)
    cloud = (stack == CLOUD).sum(axis=0)
    stack[(stack == NODATA) | (stack == WATER) | (stack == CLOUD)] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # cells with no valid value
        mean = np.nanmean(stack, axis=0, dtype=np.float64)
    ok = (cloud <= MAX_CLOUD) & (water <= MAX_WATER) & ~np.isnan(mean)
    fallback = np.where(cloud >= 1, CLOUD, np.where(water >= 1, WATER, NODATA))
    result = np.where(ok, mean, fallback).astype(np.float32)

    out = gdal.GetDriverByName("GTiff").Create(out_path, cols, rows, 1, gdal.GDT_Float32)
    out.SetGeoTransform(first.GetGeoTransform())
    out.SetProjection(first.GetProjection())
    out.GetRasterBand(1).WriteArray(result)
    out.FlushCache()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
