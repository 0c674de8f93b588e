#!/usr/bin/python3
"""The demo batch done with the usual tools: gdalwarp -geoloc per resolution (through a VRT whose
GEOLOCATION metadata points at the MOD03 arrays), then gdal_calc.py per formula product at the
resolutions the demo settings choose. Counts are turned into reflectance and brightness
temperature inside each formula from the files' own scales.

usage: peer_chain.py GRANULE_DIR OUTPUT_DIR
Prints one line per step: "<step> <seconds>".
usage: peer_chain.py --nearest-1km GRANULE_DIR OUTPUT_DIR
Prints "warp_nn <seconds>" for one single-threaded nearest-neighbour gdalwarp of the 1 km file.
"""
import glob
import os
import subprocess
import sys
import time

from osgeo import gdal

RESOLUTIONS = {"1KM": ("MOD021KM", 1000.0, 1, 0.0), "HKM": ("MOD02HKM", 500.0, 2, 0.5),
               "QKM": ("MOD02QKM", 250.0, 4, 1.5)}
SDS = {"1KM": ["EV_250_Aggr1km_RefSB", "EV_500_Aggr1km_RefSB", "EV_1KM_RefSB", "EV_1KM_Emissive"],
       "HKM": ["EV_250_Aggr500_RefSB", "EV_500_RefSB"], "QKM": ["EV_250_RefSB"]}
ALBERS = "+proj=aea +lat_1=25 +lat_2=47 +lat_0=0 +lon_0=105 +x_0=0 +y_0=0 +ellps=GRS80 +units=m"
# Split-window wavelengths (um) of bands 31 and 32 from the Terra effective wavenumbers.
WAVELENGTH = {"31": 1.0e4 / 908.1998, "32": 1.0e4 / 831.5149}


def subdatasets(path):
    ds = gdal.Open(path)
    return {desc.split("] ")[1].split(" ")[0]: name for name, desc in ds.GetSubDatasets()}


def geolocation(path):
    """MOD03's Latitude and Longitude: GDAL lists an HDF-EOS swath's geolocation fields apart
    from its data fields, so they are named through the swath when the list lacks them."""
    found = subdatasets(path)
    for name in ("Latitude", "Longitude"):
        found.setdefault(name, 'HDF4_EOS:EOS_SWATH_GEOL:"%s":MODIS_Swath_Type_GEO:%s' % (path, name))
    return found


def build_vrt(granule, res, out):
    """One VRT of every band of the resolution's SDS in file order, with geolocation."""
    key, _, step, line_offset = RESOLUTIONS[res]
    l1b = glob.glob(os.path.join(granule, "*" + key + ".hdf"))[0]
    geo = geolocation(glob.glob(os.path.join(granule, "*MOD03.hdf"))[0])
    sds = subdatasets(l1b)
    bands, labels, scales = [], [], []
    for name in SDS[res]:
        ds = gdal.Open(sds[name])
        md = ds.GetMetadata()
        emissive = "reflectance_scales" not in md
        s = md["radiance_scales" if emissive else "reflectance_scales"].split(",")
        o = md["radiance_offsets" if emissive else "reflectance_offsets"].split(",")
        for i, label in enumerate(md["band_names"].split(",")):
            bands.append((sds[name], i + 1))
            labels.append(label.strip())
            scales.append((float(s[i]), float(o[i]), emissive))
        xsize, ysize = ds.RasterXSize, ds.RasterYSize
    xml = ['<VRTDataset rasterXSize="%d" rasterYSize="%d">' % (xsize, ysize),
           '<Metadata domain="GEOLOCATION">',
           '<MDI key="X_DATASET">%s</MDI><MDI key="X_BAND">1</MDI>' % geo["Longitude"],
           '<MDI key="Y_DATASET">%s</MDI><MDI key="Y_BAND">1</MDI>' % geo["Latitude"],
           '<MDI key="SRS">EPSG:4326</MDI>',
           '<MDI key="PIXEL_OFFSET">0</MDI><MDI key="PIXEL_STEP">%d</MDI>' % step,
           '<MDI key="LINE_OFFSET">%g</MDI><MDI key="LINE_STEP">%d</MDI>' % (line_offset, step),
           '<MDI key="GEOREFERENCING_CONVENTION">PIXEL_CENTER</MDI>', '</Metadata>']
    for k, (src, b) in enumerate(bands):
        xml.append('<VRTRasterBand dataType="UInt16" band="%d"><NoDataValue>65535</NoDataValue>'
                   '<SimpleSource><SourceFilename relativeToVRT="0">%s</SourceFilename>'
                   '<SourceBand>%d</SourceBand></SimpleSource></VRTRasterBand>' % (k + 1, src, b))
    xml.append("</VRTDataset>")
    with open(out, "w") as f:
        f.write("\n".join(xml))
    return labels, scales


def run(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def physical(letter, label, labels, scales):
    """Expression of reflectance or kelvin for band `label` read as input `letter`."""
    s, o, emissive = scales[labels.index(label)]
    value = "(%r*(%s.astype(float64)-%r))" % (s, letter, o)
    if not emissive:
        return value
    lam = WAVELENGTH[label]
    return "(14387.752/(%r*log(1+119104200.0/(%r*%s))))" % (lam, lam ** 5, value)


def nearest_1km(granule, out):
    """One single-threaded gdalwarp -r near of the 38 layers of the 1 km file (gdalwarp's
    default), the yardstick of the full-granule batch."""
    os.makedirs(out, exist_ok=True)
    base = os.path.basename(granule.rstrip("/"))
    vrt = os.path.join(out, "%s.1KM.vrt" % base)
    build_vrt(granule, "1KM", vrt)
    seconds = run(["gdalwarp", "-overwrite", "-q", "-geoloc", "-t_srs", ALBERS,
                   "-tr", str(RESOLUTIONS["1KM"][1]), str(RESOLUTIONS["1KM"][1]), "-r", "near",
                   "-srcnodata", "65535", "-dstnodata", "65535", "-co", "TILED=YES", vrt,
                   os.path.join(out, "%s.NN1KM.tif" % base)])
    print("warp_nn %.3f" % seconds)


def main():
    if sys.argv[1] == "--nearest-1km":
        nearest_1km(sys.argv[2], sys.argv[3])
        return
    granule, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    base = os.path.basename(granule.rstrip("/"))
    gridded, meta, total = {}, {}, 0.0
    grid_seconds = 0.0
    for res in ("1KM", "HKM", "QKM"):
        vrt = os.path.join(out, "%s.%s.vrt" % (base, res))
        labels, scales = build_vrt(granule, res, vrt)
        tif = os.path.join(out, "%s.PRJ%s.tif" % (base, res))
        cell = RESOLUTIONS[res][1]
        grid_seconds += run(["gdalwarp", "-overwrite", "-q", "-geoloc", "-t_srs", ALBERS,
                             "-tr", str(cell), str(cell), "-r", "bilinear", "-srcnodata", "65535",
                             "-dstnodata", "65535", "-multi", "-wo", "NUM_THREADS=ALL_CPUS",
                             "-co", "TILED=YES", vrt, tif])
        gridded[res] = tif
        meta[res] = (labels, scales)
    print("grid %.3f" % grid_seconds)
    total += grid_seconds

    def nd(a, b):  # normalized difference of two expressions, x100, clamped at 0
        return "where(%s<%s,0,100*(%s-%s)/(%s+%s))" % (a, b, a, b, a, b)

    # step: (resolutions, output type, input bands A.., expression over the physical values)
    products = [
        ("cloud", ["1KM"], "Byte", ["1", "2", "6", "26"],
         lambda p: "where(((0<(p1-p6)/(p1+p6))&((p1-p6)/(p1+p6)<0.4)&(p1>0.2))|(p26>0.1),255,"
                   "where((p1<0.15)&(p2<0.12)&((p2-p1)<0),254,0))".replace("p1", p["1"])
                   .replace("p26", p["26"]).replace("p2", p["2"]).replace("p6", p["6"])),
        ("ndvi", ["1KM", "HKM", "QKM"], "Byte", ["2", "1"], lambda p: nd(p["2"], p["1"])),
        ("ndsi", ["1KM", "HKM"], "Byte", ["4", "6"], lambda p: nd(p["4"], p["6"])),
        ("ndwi", ["1KM", "HKM"], "Byte", ["4", "2"], lambda p: nd(p["4"], p["2"])),
        ("vswi", ["1KM"], "Float32", ["2", "1", "31", "32"],
         lambda p: "where(%s<%s,0,1000000*(%s-%s)/((%s+%s)*(3.6125*%s-2.5779*%s-10.05)))" % (
             p["2"], p["1"], p["2"], p["1"], p["2"], p["1"], p["31"], p["32"])),
        ("evi", ["1KM", "HKM"], "Float32", ["2", "1", "3"],
         lambda p: "where(%s<%s,0,200*(%s-%s)/(%s+6*%s-7.5*%s+1))" % (
             p["2"], p["1"], p["2"], p["1"], p["2"], p["1"], p["3"])),
        ("lst", ["1KM"], "Float32", ["31", "32"],
         lambda p: "1.0346*%s+2.5779*(%s-%s)-10.05" % (p["31"], p["31"], p["32"])),
        ("rvi", ["1KM", "HKM", "QKM"], "Float32", ["2", "1"],
         lambda p: "%s/%s" % (p["2"], p["1"])),
    ]
    for step, resolutions, dtype, bands, formula in products:
        seconds = 0.0
        for res in resolutions:
            labels, scales = meta[res]
            letters = "ABCD"[:len(bands)]
            p = {b: physical(l, b, labels, scales) for l, b in zip(letters, bands)}
            fill = "|".join("(%s==65535)" % l for l in letters)
            expr = "where(%s,253,%s)" % (fill, formula(p))
            argv = ["/usr/bin/python3", "/usr/bin/gdal_calc.py", "--quiet", "--overwrite",
                    "--type=" + dtype, "--NoDataValue=253", "--co=TILED=YES",
                    "--outfile=" + os.path.join(out, "%s.%s%s.tif" % (base, step.upper(), res)),
                    "--calc=" + expr]
            for l, b in zip(letters, bands):
                argv += ["-" + l, gridded[res], "--%s_band=%d" % (l, labels.index(b) + 1)]
            seconds += run(argv)
        print("%s %.3f" % (step, seconds))
        total += seconds
    print("total %.3f" % total)


if __name__ == "__main__":
    main()
