"""quelmodis batch-many on a real scheduler and workers: every granule filed once and equal to
its sequential batch, through a lost worker, past a corrupt granule, and on a local cluster."""

import os
import signal
import subprocess
import time

import numpy
from osgeo import gdal

from conftest import GRANULES, QUELMODIS

gdal.UseExceptions()


def filed(out):
    """Files under the tag folders, by path relative to `out`."""
    found = []
    for tag in sorted(os.listdir(out)):
        folder = os.path.join(out, tag)
        if tag.startswith(".") or tag.endswith("_BATCH") or not os.path.isdir(folder):
            continue
        found += [os.path.join(tag, name) for name in sorted(os.listdir(folder))]
    return found


def granule_of(path):
    return os.path.basename(path).split(".")[0]


def assert_same_as_reference(reference, out, granules=GRANULES):
    expected = [p for p in filed(reference) if granule_of(p) in granules]
    assert filed(out) == expected
    for path in expected:
        if path.endswith(".tif"):
            want, got = gdal.Open(os.path.join(reference, path)), gdal.Open(os.path.join(out, path))
            assert got.GetGeoTransform() == want.GetGeoTransform(), path
            assert numpy.array_equal(got.ReadAsArray(), want.ReadAsArray(), equal_nan=True), path
        elif not path.endswith(".aux.xml"):
            with open(os.path.join(reference, path), "rb") as a, open(os.path.join(out, path),
                                                                      "rb") as b:
                assert a.read() == b.read(), path


def batch_many(setup, out, *options, root=None):
    return [QUELMODIS, "batch-many", root or setup.root, out, "--settings", setup.settings,
            *options]


def test_a_killed_worker_s_granule_runs_again_and_everything_is_filed_once(setup, cluster,
                                                                             tmp_path):
    out = str(tmp_path / "out")
    run = subprocess.Popen(batch_many(setup, out, "--scheduler", cluster.address),
                           env=setup.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True)
    try:
        victim = cluster.workers[0]
        address = cluster.worker_address(victim)
        time.sleep(1)
        # Killed while its batch of a granule runs (the granule's work folder is made).
        deadline = time.monotonic() + 60
        while not any(os.path.isdir(os.path.join(out, g + "_BATCH"))
                      for g in cluster.executing(address)):
            assert time.monotonic() < deadline and run.poll() is None, "the worker never worked"
            time.sleep(0.02)
        victim.kill()
        output, _ = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
    assert run.returncode == 0, output
    assert "4 granules: 4 filed, 0 failed" in output
    for granule in GRANULES:
        assert sum(line.startswith(granule + "  filed") for line in output.splitlines()) == 1, \
            output
    assert_same_as_reference(setup.reference, out)
    # The lost run's work is kept beside the granule, never filed.
    kept = [g for g in GRANULES if os.path.isdir(os.path.join(out, g + "_BATCH"))]
    assert len(kept) == 1, output


def test_a_corrupt_granule_is_reported_once_and_the_others_are_filed(setup, cluster, tmp_path):
    root = str(tmp_path / "root")
    for granule in GRANULES[:3]:
        setup.copy_granule(root, granule)
    bad = setup.copy_granule(root, "BAD")
    with open(os.path.join(bad, "BAD.MOD021KM.hdf"), "r+b") as f:
        f.truncate(5000)
    out = str(tmp_path / "out")
    run = setup.run(batch_many(setup, out, "--scheduler", cluster.address, root=root))
    assert run.returncode == 1, run.stdout
    lines = run.stdout.splitlines()
    assert sum(line.startswith("BAD  FAILED") for line in lines) == 1, run.stdout
    assert any(line.startswith("failed: BAD (%s)" % bad) and "MOD021KM" in line
               for line in lines), run.stdout
    assert "4 granules: 3 filed, 1 failed" in run.stdout
    assert not [p for p in filed(out) if granule_of(p) == "BAD"]
    assert_same_as_reference(setup.reference, out, GRANULES[:3])


def test_a_local_cluster_files_the_same(setup, tmp_path):
    out = str(tmp_path / "out")
    run = setup.run(batch_many(setup, out, "--workers", "2"))
    assert run.returncode == 0, run.stdout
    workers = {line.split("  worker ")[1].split()[0] for line in run.stdout.splitlines()
               if "  worker " in line}
    assert len(workers) == 2, run.stdout
    assert_same_as_reference(setup.reference, out)


def started_granules(out):
    """The granules whose batch has gridded an image into its run's work folder (a gridded
    image takes its name once complete; until then it is a hidden scratch file)."""
    names = os.listdir(out) if os.path.isdir(out) else []
    return {name[:-len("_BATCH")] for name in names
            if name.endswith("_BATCH") and gridded_files(os.path.join(out, name))}


def gridded_files(folder):
    return [f for _, _, files in os.walk(folder) for f in files
            if f.endswith(".tif") and not f.startswith(".")]


def test_ctrl_c_stops_the_run_and_files_no_granule_by_halves(setup, tmp_path):
    out = str(tmp_path / "out")
    run = subprocess.Popen(batch_many(setup, out, "--workers", "2"), env=setup.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True, start_new_session=True)
    try:
        # Once a granule's batch has made something, as a terminal would.
        deadline = time.monotonic() + 60
        while not started_granules(out):
            assert time.monotonic() < deadline and run.poll() is None, "no batch started"
            time.sleep(0.05)
        started = started_granules(out)
        os.killpg(run.pid, signal.SIGINT)
        output, _ = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
    assert run.returncode == 130, output
    reference = filed(setup.reference)
    done = {granule_of(p) for p in filed(out)}
    assert done != set(GRANULES), output
    # A granule is filed whole or not at all.
    for granule in done:
        assert [p for p in filed(out) if granule_of(p) == granule] == \
            [p for p in reference if granule_of(p) == granule], granule
    # A granule seen at work and not filed was stopped: its work folder and what it made stay.
    # (One seen at work may still have finished and been filed before the stop reached it.)
    for granule in started - done:
        assert gridded_files(os.path.join(out, granule + "_BATCH")), \
            "work folder of %s kept: %s\n%s" % (granule, sorted(os.walk(out))[:12], output)
