"""The installed tree as a user meets it: `cmake --install` into a temporary prefix, then the
programs, a CMake consumer, a pkg-config consumer and the Debian package, all with the build
tree out of reach (no LD_LIBRARY_PATH, no build folder on PATH)."""
import os
import shlex
import shutil
import subprocess

import numpy as np
import pytest
from osgeo import gdal

BUILD = os.environ["QUEL_BUILD_DIR"]
VERSION = os.environ["QUEL_VERSION"]
MAJOR = VERSION.split(".")[0]
LIB = os.environ.get("QUEL_INSTALL_LIBDIR", "lib")
HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM_DIR = "share/quelModisProduction/program"


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k != "LD_LIBRARY_PATH" and not k.startswith("QUEL_") and k != "MRTDATADIR"}
    env["PATH"] = "/usr/bin:/bin"
    env.update(extra)
    return env


def run(argv, **kwargs):
    kwargs.setdefault("env", clean_env())
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{argv}\n{result.stdout}\n{result.stderr}"
    return result.stdout


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    # A prefix other than the configured one: the tree must not depend on where it lands.
    root = tmp_path_factory.mktemp("prefix") / "quel root"
    run(["cmake", "--install", BUILD, "--prefix", str(root)])
    return root


def dynamic_entries(path):
    out = run(["readelf", "-d", str(path)])
    entries = {}
    for line in out.splitlines():
        if "(" in line and "[" in line:
            tag = line.split("(")[1].split(")")[0]
            entries.setdefault(tag, []).append(line.split("[", 1)[1].rstrip("]"))
    return entries


@pytest.mark.parametrize("name,runpath", [
    ("bin/quelmodis", f"$ORIGIN/../{LIB}"),
    ("bin/swath2grid", f"$ORIGIN/../{LIB}"),
    (f"{LIB}/libquelModisProduction.so.{MAJOR}", "$ORIGIN"),
    (f"{LIB}/libquelplatform.so.{MAJOR}", "$ORIGIN"),
])
def test_binaries_find_the_libraries_relative_to_themselves(prefix, name, runpath):
    entries = dynamic_entries(prefix / name)
    assert entries.get("RUNPATH") == [runpath]
    for needed in entries.get("NEEDED", []):
        if needed.startswith("libquel"):
            assert needed.endswith(f".so.{MAJOR}"), needed  # the soname, never the development link


@pytest.mark.parametrize("library", ["libquelModisProduction", "libquelplatform"])
def test_libraries_carry_versioned_sonames(prefix, library):
    lib = prefix / LIB
    assert os.readlink(lib / f"{library}.so") == f"{library}.so.{MAJOR}"
    assert os.readlink(lib / f"{library}.so.{MAJOR}") == f"{library}.so.{VERSION}"
    assert dynamic_entries(lib / f"{library}.so.{VERSION}")["SONAME"] == [f"{library}.so.{MAJOR}"]


def test_program_folder_is_installed_with_a_way_to_the_programs(prefix):
    program = prefix / PROGRAM_DIR
    assert (program / "log4cxx.properties").read_text().count("log4j.appender.F1.File") == 1
    assert (program / "ini").is_dir() and (program / "data").is_dir()
    assert os.path.samefile(program / "bin" / "swath2grid", prefix / "bin" / "swath2grid")


@pytest.mark.parametrize("program", ["quelmodis", "swath2grid"])
def test_installed_programs_report_the_project_version(prefix, program):
    assert run([str(prefix / "bin" / program), "--version"]).strip() == f"{program} {VERSION}"


def test_installed_programs_grid_and_make_a_product_like_the_build_tree(prefix, tmp_path):
    quelmodis = str(prefix / "bin" / "quelmodis")
    run([quelmodis, "-q", "sample", "--scans", "1", "--columns", "20", str(tmp_path / "in")])
    # swath2grid is found in the installed tree, not on PATH nor in the build folder.
    run([quelmodis, "-q", "grid", str(tmp_path / "in"), str(tmp_path / "grid")])
    (gridded,) = map(str, (tmp_path / "grid").glob("*.PRJ1KM.tif"))
    run([quelmodis, "-q", "ndvi", gridded, str(tmp_path / "installed.tif")])
    run([os.path.join(BUILD, "bin", "quelmodis"), "-q", "ndvi", gridded,
         str(tmp_path / "built.tif")])
    installed = gdal.Open(str(tmp_path / "installed.tif")).ReadAsArray()
    built = gdal.Open(str(tmp_path / "built.tif")).ReadAsArray()
    assert installed.size > 100 and (installed != 253).any()
    np.testing.assert_array_equal(installed, built)


def consumer_output_matches(prefix, out):
    program = os.path.realpath(prefix / PROGRAM_DIR)
    assert out.splitlines() == [f"version {VERSION}", f"program {program}", f"ini {program}/ini"]


def test_cmake_consumer_finds_the_package(prefix, tmp_path):
    build = tmp_path / "build"
    run(["cmake", "-S", os.path.join(HERE, "consumer"), "-B", str(build),
         f"-DCMAKE_PREFIX_PATH={prefix}", f"-DQUEL_WANTED_VERSION={VERSION}"])
    run(["cmake", "--build", str(build)])
    consumer_output_matches(prefix, run([str(build / "consumer")]))


def later_versions():
    major, minor = (int(x) for x in VERSION.split(".")[:2])
    return [f"{major + 1}.0", f"{major}.{minor + 1}"]


@pytest.mark.parametrize("wanted", later_versions())
def test_cmake_package_refuses_a_later_version(prefix, tmp_path, wanted):
    result = subprocess.run(
        ["cmake", "-S", os.path.join(HERE, "consumer"), "-B", str(tmp_path / "build"),
         f"-DCMAKE_PREFIX_PATH={prefix}", f"-DQUEL_WANTED_VERSION={wanted}"],
        capture_output=True, text=True, env=clean_env())
    assert result.returncode != 0
    assert f'compatible with requested version "{wanted}"' in " ".join(result.stderr.split())


def test_pkg_config_consumer_builds_and_runs(prefix, tmp_path):
    env = clean_env(PKG_CONFIG_PATH=str(prefix / LIB / "pkgconfig"))
    assert run(["pkg-config", "--modversion", "quelModisProduction"], env=env).strip() == VERSION
    # pkg-config quotes its output for a shell (a space in a path comes back as "\\ ").
    flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "quelModisProduction"], env=env))
    (libdir,) = shlex.split(run(["pkg-config", "--variable=libdir", "quelModisProduction"],
                                env=env))
    exe = tmp_path / "consumer"
    run(["cc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror",
         os.path.join(HERE, "consumer", "consumer.c"), "-o", str(exe), *flags,
         f"-Wl,-rpath,{libdir}"], env=env)
    consumer_output_matches(prefix, run([str(exe)]))


@pytest.mark.parametrize("compiler,standard", [("cc", "-std=c99"), ("c++", "-std=c++17")])
def test_each_installed_header_compiles_on_its_own(prefix, tmp_path, compiler, standard):
    # Each header alone, from the installed folder only: one that needs another included first,
    # or includes a header that is not installed, fails here.
    folder = prefix / "include" / "quelModisProduction"
    headers = sorted(p.name for p in folder.glob("*.h"))
    assert "quelModisProduction.h" in headers and "quelVersion.h" in headers
    for header in headers:
        source = tmp_path / (header + (".c" if compiler == "cc" else ".cpp"))
        # Twice: the guard holds. The typedef keeps the unit non-empty for a macro-only header.
        source.write_text(f'#include "{header}"\n#include "{header}"\ntypedef int quel_unit;\n')
        run([compiler, standard, "-pedantic", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
             f"-I{folder}", str(source)])


def owning_package(path):
    for candidate in (path, os.path.realpath(path)):
        out = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if out.returncode == 0:
            return out.stdout.split(":")[0]
    return None


def system_packages_needed(prefix):
    """The packages owning each system library an installed binary names as NEEDED."""
    binaries = ["bin/quelmodis", "bin/swath2grid", f"{LIB}/libquelModisProduction.so.{VERSION}",
                f"{LIB}/libquelplatform.so.{VERSION}"]
    packages = set()
    for binary in binaries:
        resolved = {}
        for line in run(["ldd", str(prefix / binary)]).splitlines():
            fields = line.split()
            if "=>" in fields and fields[2].startswith("/"):
                resolved[fields[0]] = fields[2]
            elif fields and fields[0].startswith("/"):  # the dynamic loader
                resolved[os.path.basename(fields[0])] = fields[0]
        for needed in dynamic_entries(prefix / binary)["NEEDED"]:
            if not needed.startswith("libquel"):
                package = owning_package(resolved[needed])
                assert package, needed
                packages.add(package)
    return packages


@pytest.mark.skipif(not shutil.which("dpkg-shlibdeps"), reason="needs dpkg-dev")
def test_debian_package_depends_on_the_machines_packages(prefix, tmp_path):
    run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
         "-B", str(tmp_path)])
    (deb,) = [p for p in tmp_path.iterdir() if p.suffix == ".deb"]
    depends = {d.split("(")[0].strip()
               for d in run(["dpkg-deb", "-f", str(deb), "Depends"]).replace("|", ",").split(",")}
    # libgdal32, libhdf4-0-alt, libcairo2 ... under this machine's names.
    needed = system_packages_needed(prefix)
    assert any(p.startswith("libgdal") for p in needed)
    assert needed <= depends, needed - depends
    files = run(["dpkg-deb", "-c", str(deb)])
    for path in ["./usr/bin/quelmodis", "./usr/bin/swath2grid",
                 f"./usr/{LIB}/libquelModisProduction.so.{VERSION}",
                 "./usr/include/quelModisProduction/quelModisProduction.h",
                 f"./usr/{LIB}/cmake/quelModisProduction/quelModisProductionConfig.cmake",
                 f"./usr/{LIB}/pkgconfig/quelModisProduction.pc",
                 f"./usr/{PROGRAM_DIR}/log4cxx.properties"]:
        assert path in files, path
