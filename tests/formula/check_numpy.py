#!/usr/bin/python3
"""Checks every formula product of the quelmodis CLI against numpy.

Writes random UInt16 images (with fill pixels), runs `quelmodis <product>` with the fresh
values, and compares each output with the product's definition evaluated by numpy, in the
formula's order of operations (so that byte outputs round alike on .5 edges).
Usage: /usr/bin/python3 tests/formula/check_numpy.py [path/to/quelmodis]
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal

FILL = 65535
W, H = 257, 131  # not a multiple of any block size


def write(path, bands):
    ds = gdal.GetDriverByName("GTiff").Create(path, W, H, len(bands), gdal.GDT_UInt16)
    ds.SetGeoTransform((0, 1, 0, H, 0, -1))
    for i, b in enumerate(bands):
        ds.GetRasterBand(i + 1).WriteArray(b)
    ds = None


def read(path):
    ds = gdal.Open(path)
    return ds.GetRasterBand(1).ReadAsArray().astype(np.float64)


def to_byte(v):
    v = np.where(np.isnan(v), 0, v)
    return np.clip(np.floor(v + 0.5), 0, 255)


def random_bands(rng, n, low, high, fill_share=0.02):
    out = []
    for _ in range(n):
        b = rng.integers(low, high, size=(H, W)).astype(np.uint16)
        b[rng.random((H, W)) < fill_share] = FILL
        out.append(b)
    return out


def masked(result, *inputs):
    fill = np.zeros(result.shape, bool)
    for x in inputs:
        fill |= x == FILL
    return np.where(fill, 253.0, result)


def nd(a, b):
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(a - b < 0, 0.0, 100 * ((a - b) / (a + b)))


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "../../build/bin/quelmodis")
    rng = np.random.default_rng(7)
    tmp = tempfile.mkdtemp(prefix="quel_numpy_")
    src = os.path.join(tmp, "src.tif")
    night = os.path.join(tmp, "night.tif")
    raw = random_bands(rng, 32, 0, 1000)
    write(src, raw)
    night_raw = random_bands(rng, 32, 0, 900)
    write(night, night_raw)
    b = [None] + [x.astype(np.float64) for x in raw]  # b[k] is band k
    nb = [None] + [x.astype(np.float64) for x in night_raw]

    # Fresh band numbers and coefficients of each product.
    with np.errstate(divide="ignore", invalid="ignore"):
        expected = {
            "ndvi": to_byte(masked(nd(b[2], b[1]), b[1], b[2])),
            "ndsi": to_byte(masked(nd(b[1], b[2]), b[1], b[2])),
            "ndwi": to_byte(masked(nd(b[4], b[2]), b[2], b[4])),
            "rvi": masked(b[2] / b[1], b[1], b[2]),
            "evi": masked(np.where(b[2] - b[1] < 0, 0.0,
                                   100 * 2.0 * ((b[2] - b[1]) /
                                                (b[2] + 6.0 * b[1] - 7.5 * b[3] + 1.0))), b[1], b[2], b[3]),
            "vswi": masked(np.where(b[2] - b[1] < 0, 0.0,
                                    1e6 * ((b[2] - b[1]) / ((b[2] + b[1]) *
                                    (3.6125 * b[31] - 2.5779 * b[32] - 10.05)))),
                           b[1], b[2], b[31], b[32]),
            "lst": masked(1.0346 * b[31] + 2.5779 * (b[31] - b[32]) - 10.05, b[31], b[32]),
        }
        s = [None] + [x * 0.001 for x in b[1:5]]  # bands 1, 2, 6, 26 sit at 1, 2, 3, 4
        b1, b2, b6, b26 = s[1], s[2], s[3], s[4]
        idx = (b1 - b6) / (b1 + b6)
        cloud = ((0 < idx) & (idx < 0.4) & (b1 > 0.2)) | (b26 > 0.1)
        water = (b1 < 0.15) & (b2 < 0.12) & (b2 - b1 < 0.0)
        expected["cloud"] = masked(np.where(cloud, 255.0, np.where(water, 254.0, 0.0)),
                                   b[1], b[2], b[3], b[4])
        abe = [0.115, 0.062, 0.161, 0.146, 0.0112, 0.092, 0.093, 0.091, 0.049, 0.035]
        refl = [1, 2, 3, 4, 8, 9, 10, 11, 14, 15]
        weighted = sum(a * b[k] for a, k in zip(abe, refl))
        day_t = 3.6125 * b[31] - 2.5779 * b[32] - 10.05
        night_t = 3.6125 * nb[31] - 2.5779 * nb[32] - 10.05
        expected["pti"] = masked(100 * (1.0 * (1 - weighted) / (day_t - night_t) + 1.0),
                                 *[b[k] for k in refl + [31, 32]], nb[31], nb[32])

    failures = 0
    for product, want in expected.items():
        out = os.path.join(tmp, product + ".tif")
        cmd = [exe, product, src, out]
        if product == "pti":
            cmd += ["--night", night]
        run = subprocess.run(cmd, capture_output=True, text=True)
        if run.returncode != 0:
            print(f"{product}: exit {run.returncode}: {run.stderr.strip()}")
            failures += 1
            continue
        got = read(out)
        want32 = want.astype(np.float32).astype(np.float64)
        both_inf = np.isinf(got) & np.isinf(want32) & (np.sign(got) == np.sign(want32))
        both_nan = np.isnan(got) & np.isnan(want32)
        close = np.isclose(got, want32, rtol=1e-5, atol=1e-4) | both_inf | both_nan
        bad = np.count_nonzero(~close)
        print(f"{product}: {got.size} pixels, {bad} differ, "
              f"{np.count_nonzero(got == 253)} no-data")
        failures += bad != 0
    print("all products match numpy" if failures == 0 else f"{failures} products differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
