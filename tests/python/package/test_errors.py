"""Failures raise quelmodis.Error with the library's code and reason, as the program says them."""

import os
import re

import pytest

import quelmodis


def _broken_formula(folder):
    params = folder / "broken.ini"
    params.write_text("[NDVI Process Setting]\nStretchMethod=I1+\nStretchMethod2=I1+\n")
    return {"param_file": params}


@pytest.mark.parametrize("options", [
    lambda folder: {"red": 99},    # a band the 38-band image lacks
    _broken_formula,               # the engine's own code for a formula that does not parse
])
def test_a_failed_call_carries_the_code_and_reason_the_program_prints(image, cli, tmp_path,
                                                                      options):
    options = options(tmp_path)
    args = [a for k, v in options.items() for a in ("--" + k.replace("_", "-"), v)]
    result = cli("ndvi", image, tmp_path / "program.tif", *args)
    printed = re.match(r"quelmodis: ndvi failed \(code (-?\d+): [^)]*\): (.*)", result.stderr)
    assert result.returncode == 1 and printed, result.stderr
    with pytest.raises(quelmodis.Error) as caught:
        quelmodis.ndvi(image, tmp_path / "python.tif", **options)
    error = caught.value
    assert isinstance(error, RuntimeError)
    assert error.code == int(printed.group(1)) != 0
    assert error.message == printed.group(2).strip()
    assert str(error) == result.stderr.strip()[len("quelmodis: "):]
    assert error.status == 1


def test_codes_differ_by_failure(image, tmp_path):
    codes = set()
    for options in ({"red": 99}, _broken_formula(tmp_path)):
        with pytest.raises(quelmodis.Error) as caught:
            quelmodis.ndvi(image, tmp_path / "o.tif", **options)
        codes.add(caught.value.code)
        assert quelmodis.code_meaning(caught.value.code) in str(caught.value)
    assert codes == {-1, 2}


@pytest.mark.parametrize("call,status,said", [
    # Refusals of the option layer: nothing is read, code -1.
    (lambda img, out: quelmodis.ndvi("missing.tif", out), 1, "no such file"),
    (lambda img, out: quelmodis.ndvi(img, out, type="int8"), 1, "unknown --type int8"),
    (lambda img, out: quelmodis.ndvi(img, img, overwrite=True), 1, "must not overwrite an input"),
    (lambda img, out: quelmodis.ndvi(img, out, driver="PNG"), 1, "unknown --driver PNG"),
    (lambda img, out: quelmodis.calc("I1+", [(img, 1)], out), 1, "cannot parse the formula at byte 3"),
    (lambda img, out: quelmodis.calc("I1", [(img, 40)], out), 1, "unknown band 40"),
    # Usage errors: a malformed value, as the command line's parser says it.
    (lambda img, out: quelmodis.ndvi(img, out, red="one"), 2, "--red"),
    (lambda img, out: quelmodis.grid(img, out, resolution="1000m"), 2, "1000m"),
])
def test_refusals_raise_before_anything_is_written(image, tmp_path, call, status, said):
    out = str(tmp_path / "out.tif")
    before = os.path.getmtime(image)
    with pytest.raises(quelmodis.Error) as caught:
        call(image, out)
    assert caught.value.code == -1 and caught.value.status == status
    assert said in str(caught.value)
    assert not os.path.exists(out)
    assert os.path.getmtime(image) == before


def test_an_existing_output_is_kept_unless_overwrite(image, tmp_path):
    out = tmp_path / "ndvi.tif"
    out.write_bytes(b"keep me")
    with pytest.raises(quelmodis.Error, match="--overwrite replaces it"):
        quelmodis.ndvi(image, out)
    assert out.read_bytes() == b"keep me"
    assert quelmodis.ndvi(image, out, overwrite=True) == [str(out)]
    assert out.read_bytes() != b"keep me"


def test_settings_warnings_are_python_warnings_and_strict_refuses(image, tmp_path):
    params = tmp_path / "p.ini"
    quelmodis.ndvi(image, tmp_path / "fresh.tif", param_file=params)  # writes the fresh values
    with open(params, "a") as f:
        f.write("\n[NDVI Rde Band]\nBandNo=1\n")
    with pytest.warns(quelmodis.SettingsWarning) as warned:
        quelmodis.ndvi(image, tmp_path / "a.tif", param_file=params)
    assert any("NDVI Rde Band" in str(w.message) and "p.ini" in str(w.message) for w in warned)
    with pytest.raises(quelmodis.Error, match="--strict: nothing was done"), \
            pytest.warns(quelmodis.SettingsWarning):
        quelmodis.ndvi(image, tmp_path / "b.tif", param_file=params, strict=True)
    assert not (tmp_path / "b.tif").exists()
    # --strict was that call's: the next one warns and goes on.
    with pytest.warns(quelmodis.SettingsWarning):
        quelmodis.ndvi(image, tmp_path / "c.tif", param_file=params)
    assert (tmp_path / "c.tif").exists()


def test_gdal_configuration_holds_for_the_call_only(image, tmp_path):
    from osgeo import gdal
    key = "QUEL_PACKAGE_TEST_OPTION"
    assert quelmodis.ndvi(image, tmp_path / "o.tif", config={key: "YES"}) == [str(tmp_path / "o.tif")]
    assert gdal.GetConfigOption(key) is None
    with pytest.raises(quelmodis.Error, match="--config"):
        quelmodis.ndvi(image, tmp_path / "p.tif", config={"": "YES"})


def test_arguments_python_cannot_bind_are_type_errors(image, tmp_path):
    with pytest.raises(TypeError):
        quelmodis.ndvi(image, tmp_path / "o.tif", bogus=1)
    with pytest.raises(TypeError):
        quelmodis.ndvi(image)


def test_version_is_the_programs(cli):
    assert cli("--version").stdout.split() == ["quelmodis", quelmodis.__version__]
