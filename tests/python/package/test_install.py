"""The installed package imports from the prefix, with no setting beyond where Python looks."""

import glob
import os
import re
import subprocess

import pytest

from conftest import BUILD


def _cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"%s:\w+=(.*)" % name, line)
            if m:
                return m.group(1).strip()
    return None


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    if not os.path.isfile(os.path.join(BUILD, "CMakeCache.txt")):
        pytest.skip("QUEL_BUILD_DIR is no build folder")
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    if not glob.glob(str(prefix / _cache_value("CMAKE_INSTALL_LIBDIR") / "libquelModisProduction.so*")):
        pytest.skip("this tree has no install rules for the libraries yet")
    return prefix


def test_the_installed_package_imports_and_runs_from_the_prefix(prefix, tmp_path):
    site = prefix / _cache_value("QUEL_INSTALL_PYTHON_DIR")
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "QUEL_PROGRAM_DIR", "QUEL_SWATH2GRID")}
    env["PYTHONPATH"] = str(site)
    script = ("import quelmodis; quelmodis.sample('g', scans=2, columns=40); "
              "print('RESULT', quelmodis.__file__, quelmodis.__version__, "
              "len(quelmodis.grid('g', 'out')))")
    result = subprocess.run(["/usr/bin/python3", "-c", script], cwd=tmp_path, env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    (line,) = [l for l in result.stdout.splitlines() if l.startswith("RESULT ")]
    _, path, version, gridded = line.split()
    import quelmodis
    assert path.startswith(str(site)) and version == quelmodis.__version__
    # The gridding tool came from the prefix: three resolutions gridded.
    assert gridded == "3"
