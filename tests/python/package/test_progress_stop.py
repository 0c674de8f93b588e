"""Progress reaches the callable; a stop, Ctrl-C included, ends the work early; the GIL is free
while the library works."""

import os
import signal
import threading
import time

import numpy as np
import pytest
from osgeo import gdal

import quelmodis

SIDE = 2000


@pytest.fixture(scope="session")
def big(tmp_path_factory):
    """A two-band raster large enough for many progress steps."""
    path = str(tmp_path_factory.mktemp("big") / "big.tif")
    ds = gdal.GetDriverByName("GTiff").Create(path, SIDE, SIDE, 2, gdal.GDT_UInt16)
    rng = np.random.default_rng(7)
    for band in (1, 2):
        ds.GetRasterBand(band).WriteArray(rng.integers(0, 5000, (SIDE, SIDE), dtype=np.uint16))
    ds = None
    return path


def test_progress_reaches_the_callable_in_order(big, tmp_path):
    calls = []
    out = str(tmp_path / "ndvi.tif")
    quelmodis.ndvi(big, out, progress=lambda fraction, message: calls.append((fraction, message)))
    fractions = [f for f, _ in calls]
    assert len(calls) > 5
    assert fractions == sorted(fractions) and fractions[0] == 0.0 and fractions[-1] == 1.0
    assert all(isinstance(m, str) for _, m in calls) and any(os.path.basename(out) in m for _, m in calls)


def _stop_by_returning_false(fraction, message):
    return fraction == 0.0


def _stop_from_another_thread():
    started, stopped = threading.Event(), threading.Event()

    def stopper():
        started.wait(10)
        quelmodis.request_stop()
        stopped.set()

    threading.Thread(target=stopper, daemon=True).start()

    def progress(fraction, message):
        if fraction > 0:
            started.set()
            stopped.wait(10)
    return progress


@pytest.mark.parametrize("make_progress", [lambda: _stop_by_returning_false,
                                           _stop_from_another_thread],
                         ids=["callable-returns-false", "request-stop"])
def test_a_stop_ends_the_work_early_and_the_next_call_runs(big, tmp_path, make_progress):
    calls = []
    progress = make_progress()

    def counting(fraction, message):
        calls.append(fraction)
        return progress(fraction, message)

    with pytest.raises(quelmodis.Stopped) as caught:
        quelmodis.ndvi(big, tmp_path / "stopped.tif", progress=counting)
    assert caught.value.status == 130 and "stopped on request" in str(caught.value)
    assert max(calls) < 1.0
    # The stop request belonged to that call only.
    assert quelmodis.ndvi(big, tmp_path / "next.tif") == [str(tmp_path / "next.tif")]


def test_an_exception_in_the_callable_stops_the_work_and_is_raised(big, tmp_path):
    calls = []

    def failing(fraction, message):
        calls.append(fraction)
        if fraction > 0:
            raise ValueError("enough")

    with pytest.raises(ValueError, match="enough"):
        quelmodis.ndvi(big, tmp_path / "o.tif", progress=failing)
    assert max(calls) < 1.0


def test_ctrl_c_stops_the_work_and_raises_keyboard_interrupt_after_it(big, tmp_path):
    calls = []

    def interrupting(fraction, message):
        calls.append(fraction)
        if len(calls) == 2:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        quelmodis.ndvi(big, tmp_path / "interrupted.tif", progress=interrupting)
    assert max(calls) < 1.0
    # Python's own handler is back, and the library runs again.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert quelmodis.ndvi(big, tmp_path / "after.tif") == [str(tmp_path / "after.tif")]


def _ndvi_of_big(big, folder):
    quelmodis.ndvi(big, os.path.join(folder, "gil.tif"), type="float32")


def _arrays(big, folder):
    a = np.linspace(0.0, 1.0, 3 * SIDE * SIDE).reshape(3 * SIDE, SIDE)
    quelmodis.calc_arrays("SQRT(I1)*EXP(I2)/(I1+I2+1)", a, a[::-1].copy(), dtype=np.float64)


@pytest.mark.parametrize("call", [_ndvi_of_big, _arrays], ids=["command", "calc_arrays"])
def test_another_thread_runs_while_the_library_works(big, tmp_path, call):
    ticks, running = [], threading.Event()
    running.set()

    def ticker():
        while running.is_set():
            ticks.append(time.monotonic())

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        start = time.monotonic()
        call(big, str(tmp_path))
        end = time.monotonic()
    finally:
        running.clear()
        thread.join()
    # Away from the Python code at either end of the call, the other thread still ticked.
    margin = (end - start) * 0.2
    assert sum(start + margin < t < end - margin for t in ticks) > 100
