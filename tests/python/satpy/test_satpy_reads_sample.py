"""satpy's modis_l1b reader, built against real Level-1B files, as an independent client of the
sample granule: it must open every file without patching, calibrate all four ways, and agree
with swath2grid's gridded layers and with our geolocation of the 500 m and 250 m pixels."""

import glob
import os
import subprocess
import warnings

import numpy as np
import pytest
from osgeo import gdal

satpy = pytest.importorskip("satpy")
pytest.importorskip("geotiepoints")
from satpy import Scene  # noqa: E402
from satpy.dataset import DataQuery  # noqa: E402

BIN = os.path.join(os.environ.get("QUEL_BUILD_DIR", "build"), "bin")
SCANS = 2  # full-width scans: the 1 km -> 250 m interpolation wants whole scan lines
OPRM = "-oprm=" + ",".join(["0"] * 15)

# Per resolution: the file, the SDS list given to swath2grid, the satpy bands checked (band
# label, SDS, index in the SDS) and the calibration swath2grid's -phyc layer holds.
RESOLUTIONS = {
    1000: ("021KM", "EV_250_Aggr1km_RefSB,1;EV_1KM_RefSB,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1;"
                    "EV_1KM_Emissive,1,0,0,0,0,0,0,0,0,0,1,1",
           [("1", "EV_250_Aggr1km_RefSB", 0), ("26", "EV_1KM_RefSB", 14),
            ("20", "EV_1KM_Emissive", 0), ("31", "EV_1KM_Emissive", 10),
            ("32", "EV_1KM_Emissive", 11)]),
    500: ("02HKM", "EV_250_Aggr500_RefSB,0,1;EV_500_RefSB,0,0,0,1",
          [("2", "EV_250_Aggr500_RefSB", 1), ("6", "EV_500_RefSB", 3)]),
    250: ("02QKM", "EV_250_RefSB,1,1", [("1", "EV_250_RefSB", 0), ("2", "EV_250_RefSB", 1)]),
}

EMISSIVE = {"20", "31", "32"}

# Published detector-averaged constants (UW CIMSS tables) of the emissive bands checked here:
# wavenumber (cm-1), tcs, tci (K), per platform.
PUBLISHED = {
    "terra": {"20": (2641.767, 0.9993487, 0.474453), "31": (908.1998, 0.9995880, 0.117666),
              "32": (831.5149, 0.9997388, 0.068566)},
    "aqua": {"20": (2647.418, 0.9993438, 0.479282), "31": (907.6808, 0.9995483, 0.129013),
             "32": (830.8397, 0.9997404, 0.068107)},
}
C1, C2 = 1.1910427e8, 1.4387752e4


def brightness_temperature(platform, band, radiance):
    wavenumber, tcs, tci = PUBLISHED[platform][band]
    lam = 1.0e4 / wavenumber
    t = C2 / (lam * np.log1p(C1 / (lam ** 5 * radiance)))
    return (t - tci) / tcs


def run(args):
    done = subprocess.run(args, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


class Granule:
    def __init__(self, folder, platform):
        self.folder, self.platform = folder, platform
        self.prefix = "MYD" if platform == "aqua" else "MOD"
        self._grids = {}

    def file(self, product):
        found = glob.glob(os.path.join(self.folder, f"{self.prefix}{product}.A*.hdf"))
        assert len(found) == 1, found
        return found[0]

    def scene(self, *products):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return Scene(reader="modis_l1b", filenames=[self.file(p) for p in products])

    def grid(self, resolution, physical):
        """swath2grid NN over geographic WGS 84: (values [layer, row, col], geotransform)."""
        key = (resolution, physical)
        if key not in self._grids:
            product, sds, _ = RESOLUTIONS[resolution]
            out = os.path.join(self.folder, f"grid_{resolution}_{int(physical)}")
            run([os.path.join(BIN, "swath2grid"), "-if=" + self.file(product),
                 "-gf=" + self.file("03"), "-sds=" + sds, "-of=" + out, "-off=GEOTIFF_FMT",
                 "-kk=NN", "-oproj=0", OPRM, "-osp=12"] + (["-phyc=1"] if physical else []))
            ds = gdal.Open(out + ".tif")
            self._grids[key] = (ds.ReadAsArray().reshape(ds.RasterCount, ds.RasterYSize,
                                                        ds.RasterXSize).astype(np.float64),
                                ds.GetGeoTransform())
        return self._grids[key]


@pytest.fixture(scope="module", params=["terra", "aqua"])
def granule(request, tmp_path_factory):
    folder = str(tmp_path_factory.mktemp(request.param))
    run([os.path.join(BIN, "quelmodis"), "sample", "--archive-names", "--platform",
         request.param, "--scans", str(SCANS), "--columns", "1354", "--first-column", "0",
         folder])
    return Granule(folder, request.param)


def load(scene, band, resolution, calibration):
    query = DataQuery(name=band, resolution=resolution, calibration=calibration)
    scene.load([query])
    data = scene[query]
    lons, lats = data.attrs["area"].get_lonlats()
    return np.asarray(data, dtype=np.float64), np.asarray(lons), np.asarray(lats)


def attributes(path, sds):
    ds = gdal.Open(f'HDF4_EOS:EOS_SWATH:"{path}":MODIS_SWATH_Type_L1B:{sds}')
    md = ds.GetMetadata()
    return {k: np.array([float(v) for v in md[k].split(",")]) for k in md if k.endswith("s")
            and k.split("_")[-1] in ("scales", "offsets")}


def nearest_four(lons, lats, cell_lon, cell_lat):
    """Indices (into the flattened swath) of the 4 swath pixels nearest each cell centre."""
    from pykdtree.kdtree import KDTree

    def xyz(lon, lat):
        lon, lat = np.radians(np.asarray(lon, np.float64)), np.radians(np.asarray(lat, np.float64))
        return np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)],
                        axis=-1).reshape(-1, 3)

    _, idx = KDTree(xyz(lons, lats)).query(xyz(cell_lon, cell_lat), k=4)
    return idx


def nearest_geolocation(product, resolution):
    """Files whose geolocation decides the nearest pixels: at 1 km MOD03 itself; finer, the
    L1B file's own 1 km coordinates, which satpy interpolates the way we do (with MOD03 satpy
    models the scan geometry and lands up to 25 m away at the swath edges, enough to move a
    250 m cell's 4 nearest pixels)."""
    return (product, "03") if resolution == 1000 else (product,)


def cells(grid, layer):
    values, gt = grid
    rows, cols = np.nonzero(values[layer] != 65535)
    lon = gt[0] + (cols + 0.5) * gt[1]
    lat = gt[3] + (rows + 0.5) * gt[5]
    return values[layer][rows, cols], lon, lat


def test_scene_reads_the_granules_metadata(granule):
    scene = granule.scene("021KM", "02HKM", "02QKM", "03")
    assert scene.start_time.strftime("%Y-%j %H:%M") == (
        "2026-350 06:20" if granule.platform == "aqua" else "2026-350 03:00")
    assert scene.end_time > scene.start_time
    data, _, _ = load(scene, "31", 1000, "brightness_temperature")
    assert scene[DataQuery(name="31", resolution=1000, calibration="brightness_temperature")
                 ].attrs["platform_name"] == "EOS-" + granule.platform.capitalize()
    assert data.shape == (10 * SCANS, 1354)


@pytest.mark.parametrize("resolution", [1000, 500, 250])
def test_raw_counts_radiance_and_corrected_counts_follow_the_nearest_pixels(granule, resolution):
    """swath2grid's raw NN layers hold the file's integers; satpy's radiance and corrected
    counts of one of the 4 nearest pixels turn back into exactly that integer."""
    product, _, bands = RESOLUTIONS[resolution]
    scene = granule.scene(*nearest_geolocation(product, resolution))
    grid = granule.grid(resolution, physical=False)
    for layer, (band, sds, index) in enumerate(bands):
        attrs = attributes(granule.file(product), sds)
        swaths = {"radiance": ("radiance_scales", "radiance_offsets")}
        if band not in EMISSIVE:
            swaths["counts"] = ("corrected_counts_scales", "corrected_counts_offsets")
        value, lon, lat = cells(grid, layer)
        assert value.size > 100
        for calibration, (scale, offset) in swaths.items():
            data, lons, lats = load(scene, band, resolution, calibration)
            near = nearest_four(lons, lats, lon, lat)
            # float32 calibration: the integer comes back to well under half a count
            back = data.reshape(-1)[near] / attrs[scale][index] + attrs[offset][index]
            hit = np.nanmin(np.abs(back - value[:, None]), axis=1)
            print(f"{granule.platform} {resolution} m band {band} {calibration}: "
                  f"max {np.nanmax(hit):.2e} count")
            assert np.nanmax(hit) < 0.02, (band, calibration, np.nanmax(hit))


@pytest.mark.parametrize("resolution", [1000, 500, 250])
def test_physical_layers_equal_one_of_the_nearest_satpy_pixels(granule, resolution):
    """-phyc: reflectance x 1000 and brightness temperature in mK equal satpy's calibration of
    one of the 4 nearest swath pixels; satpy's own BT uses one older Terra table for both
    platforms, so for Aqua our layer is checked against the published Aqua constants applied
    to satpy's radiance, and satpy's BT is seen to be off by its table."""
    product, _, bands = RESOLUTIONS[resolution]
    scene = granule.scene(*nearest_geolocation(product, resolution))
    grid = granule.grid(resolution, physical=True)
    for layer, (band, _, _) in enumerate(bands):
        value, lon, lat = cells(grid, layer)
        if band in EMISSIVE:
            bt, lons, lats = load(scene, band, resolution, "brightness_temperature")
            radiance, _, _ = load(scene, band, resolution, "radiance")
            near = nearest_four(lons, lats, lon, lat)
            published = brightness_temperature(granule.platform, band, radiance.reshape(-1))
            ours = np.nanmin(np.abs(published[near] * 1000.0 - value[:, None]), axis=1)
            assert np.nanmax(ours) < 30.0, (band, np.nanmax(ours))  # 0.03 K
            theirs = np.nanmin(np.abs(bt.reshape(-1)[near] * 1000.0 - value[:, None]), axis=1)
            print(f"{granule.platform} {resolution} m band {band} BT: published constants "
                  f"{np.nanmax(ours):.2f} mK, satpy's table {np.nanmax(theirs):.2f} mK")
            if granule.platform == "terra":
                assert np.nanmax(theirs) < 30.0, (band, np.nanmax(theirs))
            else:
                assert np.nanmax(theirs) < 1000.0, (band, np.nanmax(theirs))
        else:
            refl, lons, lats = load(scene, band, resolution, "reflectance")
            near = nearest_four(lons, lats, lon, lat)
            # satpy gives percent; x10 is reflectance x 1000
            hit = np.nanmin(np.abs(refl.reshape(-1)[near] * 10.0 - value[:, None]), axis=1)
            print(f"{granule.platform} {resolution} m band {band} reflectance x 1000: "
                  f"max {np.nanmax(hit):.2e}")
            assert np.nanmax(hit) < 1e-4 * np.nanmax(value), (band, np.nanmax(hit))


def our_positions(lon1, lat1, factor):
    """The 1 km geolocation moved to the pixels of a file `factor` times finer: inside one scan
    fine pixel (r, c) lies at 1 km ((r - (factor - 1) / 2) / factor, c / factor), extrapolated
    at the scan's edges; interpolated on unit vectors so the result does not depend on where
    longitudes wrap."""
    lon, lat = np.radians(lon1), np.radians(lat1)
    v = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=-1)
    lines, columns = lon1.shape
    out = np.empty((lines * factor, columns * factor, 3))
    fine_c = np.arange(columns * factor) / factor
    c0 = np.clip(np.floor(fine_c).astype(int), 0, columns - 2)
    wc = (fine_c - c0)[None, :, None]
    for scan in range(lines // 10):
        block = v[10 * scan:10 * scan + 10]
        fine_r = (np.arange(10 * factor) - (factor - 1) / 2.0) / factor
        r0 = np.clip(np.floor(fine_r).astype(int), 0, 8)
        wr = (fine_r - r0)[:, None, None]
        a = block[r0][:, c0] * (1 - wc) + block[r0][:, c0 + 1] * wc
        b = block[r0 + 1][:, c0] * (1 - wc) + block[r0 + 1][:, c0 + 1] * wc
        out[10 * factor * scan:10 * factor * (scan + 1)] = a * (1 - wr) + b * wr
    out /= np.linalg.norm(out, axis=-1, keepdims=True)
    return out


def metres(a, b):
    return 6371008.8 * np.arccos(np.clip(np.sum(a * b, axis=-1), -1.0, 1.0))


@pytest.mark.parametrize("resolution,product", [(500, "02HKM"), (250, "02QKM")])
def test_geolocation_of_fine_pixels_agrees_with_satpys(granule, resolution, product):
    """satpy interpolates MOD03 with the sensor zenith (modelling the scan geometry) and the
    L1B file's own 1 km coordinates without angles; the first stays within 40 m of our
    positions (median under a metre), the second within 5 m (its float32 arithmetic)."""
    factor = 1000 // resolution
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        geo = Scene(reader="modis_l1b", filenames=[granule.file("03")])
    geo.load(["longitude", "latitude"], resolution=1000)
    ours = our_positions(np.asarray(geo["longitude"], dtype=np.float64),
                         np.asarray(geo["latitude"], dtype=np.float64), factor)
    for products, limit in (((product, "03"), 40.0), ((product,), 5.0)):
        _, lons, lats = load(granule.scene(*products), "2", resolution, "reflectance")
        lon, lat = np.radians(lons.astype(np.float64)), np.radians(lats.astype(np.float64))
        theirs = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)],
                          axis=-1)
        d = metres(ours, theirs)
        print(f"{granule.platform} {resolution} m {'+'.join(products)}: median {np.median(d):.2f} m,"
              f" 99% {np.percentile(d, 99):.2f} m, max {d.max():.2f} m")
        assert d.max() < limit and np.median(d) < 1.0, (products, d.max(), np.median(d))
