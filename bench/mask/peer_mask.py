"""Peer of same-grid mask application in numpy: read the product and the mask, put the mask's
code wherever it holds one of the codes, write the product back in place.

usage: peer_mask.py PRODUCT MASK CODES(255,254,253) TIME_FILE
"""
import sys
import time

import numpy as np
from osgeo import gdal


def main(product_path, mask_path, codes_text, time_path):
    gdal.UseExceptions()
    codes = [int(c) for c in codes_text.split(",")]
    start = time.perf_counter()
    product = gdal.Open(product_path, gdal.GA_Update)
    mask_dataset = gdal.Open(mask_path)  # kept alive while its band is read
    mask = mask_dataset.GetRasterBand(1).ReadAsArray()
    hit = np.isin(np.trunc(mask), codes)
    for b in range(1, product.RasterCount + 1):
        band = product.GetRasterBand(b)
        values = band.ReadAsArray()
        band.WriteArray(np.where(hit, mask, values).astype(values.dtype))
    product.FlushCache()
    product = None
    with open(time_path, "w") as f:
        f.write(repr(time.perf_counter() - start))


if __name__ == "__main__":
    main(*sys.argv[1:5])
