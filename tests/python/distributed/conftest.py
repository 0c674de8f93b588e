"""Fixtures of the distributed batch tests: the demo's settings and folders, granules copied from
the sample under four names, their sequential batches, and a real scheduler with two workers on
localhost, torn down whatever happens."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

BUILD = os.environ.get("QUEL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../../build"))
QUELMODIS = os.path.join(BUILD, "bin", "quelmodis")
KINDS = ("MOD021KM", "MOD02HKM", "MOD02QKM", "MOD03")
GRANULES = ("G1", "G2", "G3", "G4")


def _environment(demo):
    env = dict(os.environ)
    env.update({
        "PYTHONPATH": os.path.join(BUILD, "python") + os.pathsep + env.get("PYTHONPATH", ""),
        "QUEL_PROGRAM_DIR": os.path.join(demo, "program"),
        "QUEL_INI_DIR": os.path.join(demo, "ini"),
        "QUEL_TEMP_DIR": os.path.join(demo, "temp"),
        "QUEL_SWATH2GRID": os.path.join(BUILD, "bin", "swath2grid"),
        "OPENBLAS_NUM_THREADS": "1",
    })
    return env


class Setup:
    def __init__(self, base):
        self.base = base
        self.demo = os.path.join(base, "demo")
        made = subprocess.run([QUELMODIS, "-q", "demo", self.demo], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False)
        assert made.returncode == 0, made.stdout.decode()
        self.env = _environment(self.demo)
        self.settings = os.path.join(self.demo, "batch.ini")
        self.sample = os.path.join(base, "sample", "S")
        run = subprocess.run([QUELMODIS, "sample", self.sample], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, check=False)
        assert run.returncode == 0, run.stdout.decode()
        self.root = os.path.join(base, "root")
        for granule in GRANULES:
            self.copy_granule(self.root, granule)
        # What a sequential `quelmodis batch` of each granule files.
        self.reference = os.path.join(base, "reference")
        for granule in GRANULES:
            run = self.run([QUELMODIS, "-q", "batch", os.path.join(self.root, granule),
                            self.reference, "--settings", self.settings])
            assert run.returncode == 0, run.stdout

    def copy_granule(self, root, granule):
        folder = os.path.join(root, granule)
        os.makedirs(folder)
        for kind in KINDS:
            shutil.copyfile(os.path.join(self.sample, "A2026350_0300.%s.hdf" % kind),
                            os.path.join(folder, "%s.%s.hdf" % (granule, kind)))
        return folder

    def run(self, argv, timeout=120):
        return subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True, timeout=timeout, check=False)


@pytest.fixture(scope="session")
def setup(tmp_path_factory):
    if not os.path.exists(QUELMODIS) or not os.path.isdir(os.path.join(BUILD, "python")):
        pytest.skip("quelmodis or its Python package is not built")
    return Setup(str(tmp_path_factory.mktemp("many")))


def _stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Cluster:
    """`dask-scheduler` and two `dask-worker` processes (no nanny: a killed worker is gone, as a
    lost machine is) on free localhost ports."""

    def __init__(self, folder, env):
        self.processes = []
        self.file = os.path.join(folder, "scheduler.json")
        self.logs = open(os.path.join(folder, "cluster.log"), "w")
        self.processes.append(self._start(
            ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--scheduler-file", self.file], env))
        deadline = time.monotonic() + 60
        while not os.path.exists(self.file):
            assert time.monotonic() < deadline, "the scheduler did not start"
            assert self.processes[0].poll() is None, "the scheduler ended"
            time.sleep(0.1)
        with open(self.file) as f:
            self.address = json.load(f)["address"]
        self.workers = [self._start(
            ["dask-worker", self.address, "--no-nanny", "--nthreads", "1", "--no-dashboard",
             "--host", "127.0.0.1", "--name", "w%d" % n], env) for n in (1, 2)]
        self.processes += self.workers
        from distributed import Client
        self.client = Client(self.address, timeout=30)
        self.client.wait_for_workers(2, timeout=60)

    def _start(self, argv, env):
        return subprocess.Popen(argv, env=env, stdout=self.logs, stderr=subprocess.STDOUT)

    def worker_address(self, process):
        for address, pid in self.client.run(os.getpid).items():
            if pid == process.pid:
                return address
        return None

    def executing(self, address):
        """The granules whose tasks run on the worker at `address` now."""
        def running(dask_worker):
            return [ts.key for ts in dask_worker.state.executing]
        keys = self.client.run(running, workers=[address]).get(address, [])
        # Task keys are "batch-<granule>-<random>".
        return [key.split("-")[1] for key in keys if key.startswith("batch-")]

    def close(self):
        try:
            self.client.close()
        finally:
            for process in reversed(self.processes):
                _stop(process)
            self.logs.close()


@pytest.fixture
def cluster(tmp_path, setup):
    made = Cluster(str(tmp_path), setup.env)
    try:
        yield made
    finally:
        made.close()
