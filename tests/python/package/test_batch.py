"""quelmodis.batch: the program's batch, with its report as Python objects."""

import os

import pytest

import quelmodis
from conftest import assert_same_raster

NDVI = "if((I1=65535)or(I2=65535),253,100*(I1-I2)/(I1+I2))"


def _settings(folder, formula=NDVI):
    path = folder / "batch.ini"
    path.write_text(
        "[HKM_PRODUCTION_SETTING]\nOUT=0\n[QKM_PRODUCTION_SETTING]\nOUT=0\n"
        "[Work Flow Process Resolution]\nNDVI Resolution=100\nRVI Resolution=100\n"
        "[NDVI Nir Red Band]\nBandNo=2\n[NDVI Red Band]\nBandNo=1\n"
        "[NDVI Process Setting]\nMaskCloudWater=0\nOutType=1\n"
        "StretchMethod=%s\nStretchMethod2=%s\n"
        "[RVI Process Setting]\nMaskCloudWater=0\nOutType=6\n"
        "StretchMethod=I1/I2\n" % (formula, formula))
    return path


def _filed(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, _, files in os.walk(folder) for f in files
                  if "_BATCH" not in d)


def test_the_batch_files_what_the_program_files_and_reports_each_image(granule, cli, tmp_path):
    settings = _settings(tmp_path)
    by_program, by_python = tmp_path / "program", tmp_path / "python"
    result = cli("batch", granule, by_program, "--settings", settings, "--steps", "grid,ndvi,rvi")
    assert result.returncode == 0, result.stderr
    report = quelmodis.batch(granule, by_python, settings, steps=["grid", "ndvi", "rvi"])

    assert report.ok and report.code == 0 and report.message == "" and not report.stopped
    assert _filed(by_python) == _filed(by_program)
    for name in _filed(by_program):
        if name.endswith(".tif"):
            assert_same_raster(by_program / name, by_python / name)
    assert [(s.step, len(s.images)) for s in report.steps] == [("ndvi", 1), ("rvi", 1)]
    for image in report.images:
        assert image.code == 0 and image.message == ""
        assert image.image == str(by_python / "PRJ" / os.path.basename(image.image))
        tag = "NDVI" if image.step == "ndvi" else "RVI"
        assert [os.path.dirname(p) for p in image.written] == [str(by_python / tag)]
        assert all(os.path.exists(p) for p in image.written + [image.image])


def test_a_failed_image_is_reported_with_the_librarys_code_and_reason(granule, cli, tmp_path):
    settings = _settings(tmp_path, formula="I1+")
    result = cli("batch", granule, tmp_path / "program", "--settings", settings,
                 "--steps", "grid,ndvi")
    report = quelmodis.batch(granule, tmp_path / "python", settings, steps="grid,ndvi")
    assert result.returncode == 1
    assert not report.ok and report.code == 2 and report.message
    assert report.message in result.stderr
    (image,) = report.images
    assert (image.step, image.code, image.written) == ("ndvi", 2, [])
    assert not os.path.exists(tmp_path / "python" / "NDVI")


def test_a_batch_refused_before_it_runs_raises(granule, tmp_path):
    with pytest.raises(quelmodis.Error, match="no such settings file"):
        quelmodis.batch(granule, tmp_path / "out", tmp_path / "missing.ini")
    with pytest.raises(quelmodis.Error, match="unknown step 'ndiv'"):
        quelmodis.batch(granule, tmp_path / "out", _settings(tmp_path), steps=["grid", "ndiv"])
    settings = _settings(tmp_path)
    assert quelmodis.batch(granule, tmp_path / "out", settings, steps=["grid", "ndvi"]).ok
    with pytest.raises(quelmodis.Error, match="--overwrite replaces"):
        quelmodis.batch(granule, tmp_path / "out", settings, steps=["grid", "ndvi"])
    assert quelmodis.batch(granule, tmp_path / "out", settings, steps=["grid", "ndvi"],
                           overwrite=True).ok
