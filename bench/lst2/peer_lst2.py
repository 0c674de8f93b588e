"""Peer of LST2 in numpy: the same per-pixel formula over whole arrays in double precision.

usage: peer_lst2.py SRC OUT TIME_FILE (bands 1 red, 2 NIR, 3 band 19, 4 band 31, 5 band 32;
reflective scale 0.001, thermal scale 0.01, offsets 0)
"""
import sys
import time

import numpy as np
from osgeo import gdal


def lst2(red, nir, b19, t31, t32):
    fill = (red == 65535) | (nir == 65535) | (b19 == 65535) | (t31 == 65535) | (t32 == 65535)
    p1, p2, p19 = red * 0.001, nir * 0.001, b19 * 0.001
    T31, T32 = t31 * 0.01, t32 * 0.01
    with np.errstate(divide="ignore", invalid="ignore"):
        ndvi = (p2 - p1) / (p2 + p1)
        pv = (ndvi - 0.05) / 0.6
        e31 = np.where(ndvi < 0, 0.992, np.where(ndvi < 0.05, 0.986, np.where(
            ndvi < 0.65, 0.986 * (1 - pv) + 0.972 * pv, 0.972)))
        e32 = np.where(ndvi < 0, 0.988, np.where(ndvi < 0.05, 0.991, np.where(
            ndvi < 0.65, 0.991 * (1 - pv) + 0.976 * pv, 0.976)))
        ratio = np.where(p2 != 0, p19 / p2, 1.0)
        w = (0.02 - np.log(ratio)) / 0.651
        w = w * w
        tau31 = 2.89798 - 1.88366 * np.exp(w / 21.22704)
        tau32 = 4.60414 / np.exp(w / 32.70639) - 3.59289
        a31 = 0.13787 * e31 * tau31
        b31 = 0.13787 * T31 + 31.65677 * tau31 * e31 - 31.65677
        k31 = (1 - tau31) * (1 + (1 - e31) * tau31)
        a32 = 0.11849 * e32 * tau32
        b32 = 0.11849 * T32 + 26.50036 * tau32 * e32 - 26.50036
        k32 = (1 - tau32) * (1 + (1 - e32) * tau32)
        ts = (0.11849 * k32 * (b31 + 31.65677 * k31) - 0.13787 * k31 * (26.500367 * k32 + b32)) / (
            0.11849 * k32 * a31 - 0.13787 * k31 * a32)
    return np.where(fill, 253.0, ts)


def main(src_path, out_path, time_path):
    gdal.UseExceptions()
    start = time.perf_counter()
    src = gdal.Open(src_path)
    bands = [src.GetRasterBand(b).ReadAsArray().astype(np.float64) for b in range(1, 6)]
    result = lst2(*bands).astype(np.float32)
    out = gdal.GetDriverByName("GTiff").Create(out_path, src.RasterXSize, src.RasterYSize, 1,
                                               gdal.GDT_Float32)
    out.SetGeoTransform(src.GetGeoTransform())
    out.GetRasterBand(1).WriteArray(result)
    out.FlushCache()
    out = None
    with open(time_path, "w") as f:
        f.write(repr(time.perf_counter() - start))


if __name__ == "__main__":
    main(*sys.argv[1:4])
