"""Many granules as tasks on Dask distributed: one batch per granule, on the workers of an
existing scheduler or of a local cluster started for the run.

    from quelmodis.distributed import find_granules, run_batches
    granules = find_granules("archive")
    reports = run_batches([g.folder for g in granules], "out", "batch.ini",
                          granules=[g.id for g in granules])

Workers see the same paths as the client (a shared file system). Each granule's batch runs in
the worker's process, one at a time per process, with the engine's and the gridding tool's
threads set to the worker's thread count: start a machine's workers with threads that add up to
its cores. A granule is filed whole or not at all, so a granule run again after its worker was
lost files exactly what one run files; a granule whose batch fails is reported, not retried.

`python3 -m quelmodis.distributed ROOT OUT --settings F [--scheduler ADDRESS | --workers N]`
is what `quelmodis batch-many` runs.
"""

import argparse
import json
import os
import subprocess
import sys
import threading
import time
from typing import List, NamedTuple, Optional

from . import _layout

# A full-size granule's batch at its peak, in bytes; a task asks for it when the workers say
# how much memory they offer (a "memory" resource).
PEAK_MEMORY = int(3.5e9)

# How long running batches get to stop after Ctrl-C before the run ends without them.
_STOP_WAIT_SECONDS = 60


class Granule(NamedTuple):
    id: str       # the granule's name, which its products are named after
    folder: str   # the folder holding its files


class GranuleReport(NamedTuple):
    granule: str
    folder: str
    ok: bool              # every product made and filed
    stopped: bool         # ended by a stop request: nothing filed, its work folder kept
    worker: str           # address of the worker that ran it ("" when none did)
    seconds: float
    products: int         # products (images) written and filed
    failures: List[str]   # what failed, a line each, with the library's reason
    work_folder: str      # where a granule that was not filed left its work


def _program():
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         _layout.PROGRAM_DIR, "bin", "quelmodis"))


def find_granules(root):
    """The granules under `root` (itself and its subfolders; any naming grid and batch accept),
    and the problems found (incomplete or repeated granules), as `(granules, problems)`."""
    run = subprocess.run([_program(), "granules", os.fspath(root), "--json"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if not run.stdout.strip():
        raise RuntimeError(run.stderr.decode(errors="replace").strip() or
                           "quelmodis granules printed nothing")
    found = json.loads(run.stdout.decode(errors="surrogateescape"))
    return ([Granule(g["id"], g["folder"]) for g in found["granules"]], found["problems"])


# One batch at a time per process: the library's progress and stop request are the process's.
_batch_lock = threading.Lock()


def _worker_threads(worker):
    state = getattr(worker, "state", None)
    threads = getattr(state, "nthreads", None) if state is not None else None
    return max(1, int(threads or os.cpu_count() or 1))


def _run_granule(folder, granule, out_dir, settings, steps, overwrite):
    """The task: one granule's batch in this worker's process; a report, never an exception
    for a failure of the granule itself (a failure is deterministic, a retry would fail again)."""
    import quelmodis
    from distributed import get_worker

    worker = get_worker()
    threads = str(_worker_threads(worker))
    with _batch_lock:
        os.environ["QUEL_ENGINE_THREADS"] = threads
        os.environ["SWATH2GRID_THREADS"] = threads
        start = time.monotonic()
        try:
            report = quelmodis.batch(folder, out_dir, settings, steps=steps, granule=granule,
                                     overwrite=overwrite)
        except quelmodis.Error as error:
            return GranuleReport(granule, folder, False, False, worker.address,
                                 time.monotonic() - start, 0, [str(error)], "")
        except KeyboardInterrupt:
            return GranuleReport(granule, folder, False, True, worker.address,
                                 time.monotonic() - start, 0, ["stopped on request"], "")
    failures = list(report.failures)
    if not report.ok and not failures:
        failures = [report.message or "failed (code %d)" % report.code]
    products = sum(1 for image in report.images if image.code == 0 and image.written)
    return GranuleReport(granule, folder, report.ok, report.stopped, worker.address,
                         time.monotonic() - start, products if report.ok else 0,
                         [] if report.ok else failures,
                         "" if report.ok else (report.work_folder or ""))


def _request_stop():
    import quelmodis
    quelmodis.request_stop()


def _lost_report(granule, folder, error):
    return GranuleReport(granule, folder, False, False, "", 0.0, 0,
                         ["%s: %s" % (type(error).__name__, error)], "")


def _resources(client, memory):
    """Resources a task asks for: its peak memory, when every worker offers a "memory"
    resource that can hold it (a task asking more than any worker offers would never run)."""
    workers = client.scheduler_info().get("workers", {}).values()
    offered = [w.get("resources", {}).get("memory") for w in workers]
    if offered and all(o is not None and o >= memory for o in offered):
        return {"memory": memory}
    return None


def _local_client(workers):
    """A cluster of `workers` processes sharing the machine's cores and memory; each offers its
    share of the memory as the "memory" resource the tasks ask for."""
    from distributed import Client, LocalCluster
    from distributed.system import MEMORY_LIMIT

    cores = len(os.sched_getaffinity(0))
    memory = int(MEMORY_LIMIT // workers)
    cluster = LocalCluster(n_workers=workers, threads_per_worker=max(1, cores // workers),
                           processes=True, dashboard_address=None, memory_limit=memory,
                           resources={"memory": memory})
    return Client(cluster), cluster


def run_batches(granule_dirs, out_dir, settings, client=None, steps=None, overwrite=False,
                granules=None, on_report=None, memory=PEAK_MEMORY):
    """Runs `quelmodis.batch` on every folder of `granule_dirs` into `out_dir`, one task per
    granule, and returns their reports in the order given. `granules` names the granule of
    each folder (for folders holding several); `client` a `distributed.Client` (when None, a
    local cluster of a worker per four cores is started and stopped); `on_report` is
    called with each report as its granule ends. On KeyboardInterrupt the running batches are
    asked to stop (their work folders kept, nothing of them filed) and it is raised again."""
    granule_dirs = [os.path.abspath(os.fspath(d)) for d in granule_dirs]
    granules = list(granules) if granules is not None else [None] * len(granule_dirs)
    if len(granules) != len(granule_dirs):
        raise ValueError("granules must name one granule per folder")
    out_dir = os.path.abspath(os.fspath(out_dir))
    settings = os.path.abspath(os.fspath(settings))
    steps = ",".join(steps) if isinstance(steps, (list, tuple)) else steps
    cluster = None
    if client is None:
        client, cluster = _local_client(max(1, len(os.sched_getaffinity(0)) // 4))
    try:
        return _run_all(client, granule_dirs, granules, out_dir, settings, steps, overwrite,
                        on_report, memory)
    finally:
        if cluster is not None:
            client.close()
            cluster.close()


def _run_all(client, granule_dirs, granules, out_dir, settings, steps, overwrite, on_report,
             memory):
    from distributed import as_completed

    resources = _resources(client, memory)
    futures = []
    for folder, granule in zip(granule_dirs, granules):
        # pure=False: a run again of the same granule is new work, not a cached result.
        futures.append(client.submit(_run_granule, folder, granule, out_dir, settings, steps,
                                     overwrite, key="batch-%s-%s" % (granule or
                                                                     os.path.basename(folder),
                                                                     os.urandom(6).hex()),
                                     resources=resources, pure=False))
    index = {future.key: i for i, future in enumerate(futures)}
    reports: List[Optional[GranuleReport]] = [None] * len(futures)
    try:
        for future in as_completed(futures):
            i = index[future.key]
            try:
                report = future.result()
            except Exception as error:  # noqa: BLE001 - a lost worker too often (KilledWorker)
                report = _lost_report(granules[i] or os.path.basename(granule_dirs[i]),
                                      granule_dirs[i], error)
            reports[i] = report
            if on_report is not None:
                on_report(report)
    except KeyboardInterrupt:
        _stop_running(client, futures)
        raise
    return reports


def _stop_running(client, futures):
    """Cancels what has not started and stops what runs; returns when they have ended (or the
    wait ran out): a stopped batch files nothing and keeps its work folder."""
    waiting = [f for f in futures if not f.done()]
    client.cancel(waiting)
    deadline = time.monotonic() + _STOP_WAIT_SECONDS
    while time.monotonic() < deadline:
        try:
            client.run(_request_stop)
        except Exception:  # noqa: BLE001 - a worker gone meanwhile
            pass
        running = client.processing()
        if not any(running.values()):
            return
        time.sleep(0.5)


def _print_report(report):
    state = "filed" if report.ok else "stopped" if report.stopped else "FAILED"
    line = "%s  %s  worker %s  %.1f s  %d products  %s" % (
        report.granule, state, report.worker or "-", report.seconds, report.products,
        report.failures[-1] if report.failures else "no failures")
    print(line, flush=True)


def _summary(reports, problems, seconds):
    made = [r for r in reports if r.ok]
    failed = [r for r in reports if not r.ok]
    print("\n%d granule%s: %d filed, %d failed, in %.1f s" % (
        len(reports), "" if len(reports) == 1 else "s", len(made), len(failed), seconds))
    for report in failed:
        print("failed: %s (%s): %s" % (report.granule, report.folder, "; ".join(report.failures)),
              file=sys.stderr)
    for problem in problems:
        print("left out: %s" % problem, file=sys.stderr)
    sys.stdout.flush()


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="quelmodis batch-many",
        description="Process every granule under ROOT as one task on Dask distributed")
    parser.add_argument("root", metavar="ROOT")
    parser.add_argument("out", metavar="OUT")
    parser.add_argument("--settings", required=True)
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS")
    where.add_argument("--workers", type=int, metavar="N")
    parser.add_argument("--steps")
    parser.add_argument("--overwrite", action="store_true")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers needs at least 1")
    if not os.path.isfile(args.settings):
        print("quelmodis: no such settings file: %s" % args.settings, file=sys.stderr)
        return 1
    try:
        granules, problems = find_granules(args.root)
    except (RuntimeError, ValueError) as error:
        print("quelmodis: %s" % error, file=sys.stderr)
        return 1
    if not granules:
        print("quelmodis: no complete granule under %s" % args.root, file=sys.stderr)
        return 1
    start = time.monotonic()
    client = cluster = None
    try:
        from distributed import Client
        if args.scheduler:
            client = Client(args.scheduler, timeout=30)
        else:
            client, cluster = _local_client(args.workers or 1)
        reports = run_batches([g.folder for g in granules], args.out, args.settings,
                              client=client, steps=args.steps, overwrite=args.overwrite,
                              granules=[g.id for g in granules], on_report=_print_report)
    except KeyboardInterrupt:
        print("stopped on request: running granules were stopped, their work folders kept",
              file=sys.stderr)
        return 130
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    _summary(reports, problems, time.monotonic() - start)
    return 0 if all(r.ok for r in reports) and not problems else 1


if __name__ == "__main__":
    # The tasks go to the workers by reference to this module under its own name, never as
    # functions of __main__.
    from quelmodis.distributed import main as _main
    sys.exit(_main())
