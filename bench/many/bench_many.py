"""Throughput of `quelmodis batch-many` (granules per minute) on a local cluster of 1, 2 and 4
workers, against its peer: a Python loop running `quelmodis batch` once per granule, one after
the other. Prints the table and the scaling efficiency (throughput with N workers over N times
the throughput with one).

    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 bench/many/bench_many.py [--build build]
        [--size small|full] [--granules K] [--workers 1,2,4]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

KINDS = ("MOD021KM", "MOD02HKM", "MOD02QKM", "MOD03")
SIZES = {"small": [], "full": ["--scans", "203", "--columns", "1354", "--first-column", "0"]}


def run(argv, env):
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, check=False)
    if done.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (" ".join(argv), done.returncode, done.stdout))
    return done.stdout


def timed(argv, env):
    start = time.monotonic()
    run(argv, env)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", choices=sorted(SIZES), default="small")
    parser.add_argument("--granules", type=int, default=8)
    parser.add_argument("--workers", default="1,2,4")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    quelmodis = os.path.join(build, "bin", "quelmodis")
    base = tempfile.mkdtemp(prefix="bench-many-")
    try:
        demo = os.path.join(base, "demo")
        run([quelmodis, "-q", "demo", demo], dict(os.environ))
        env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"),
                   QUEL_PROGRAM_DIR=os.path.join(demo, "program"),
                   QUEL_INI_DIR=os.path.join(demo, "ini"), QUEL_TEMP_DIR=os.path.join(demo, "temp"),
                   QUEL_SWATH2GRID=os.path.join(build, "bin", "swath2grid"))
        settings = os.path.join(demo, "batch.ini")
        sample = os.path.join(base, "sample", "S")
        run([quelmodis, "sample", sample] + SIZES[args.size], env)
        source = [os.path.join(sample, n) for n in sorted(os.listdir(sample))]
        root = os.path.join(base, "root")
        granules = []
        for i in range(args.granules):
            name = "G%02d" % i
            folder = os.path.join(root, name)
            os.makedirs(folder)
            for kind, path in zip(KINDS, sorted(source, key=lambda p: KINDS.index(
                    p.rsplit(".", 2)[-2]))):
                shutil.copyfile(path, os.path.join(folder, "%s.%s.hdf" % (name, kind)))
            granules.append(folder)

        out = os.path.join(base, "loop")
        start = time.monotonic()
        for folder in granules:
            run([quelmodis, "-q", "batch", folder, out, "--settings", settings], env)
        loop = time.monotonic() - start
        shutil.rmtree(out)

        rows = []
        for n in [int(w) for w in args.workers.split(",")]:
            out = os.path.join(base, "many-%d" % n)
            seconds = timed([quelmodis, "batch-many", root, out, "--settings", settings,
                             "--workers", str(n)], env)
            shutil.rmtree(out)
            rows.append((n, seconds))

        per_minute = lambda seconds: 60.0 * args.granules / seconds  # noqa: E731
        print("%s sample, %d granules, %d cores" % (args.size, args.granules,
                                                    len(os.sched_getaffinity(0))))
        print("%-24s %9s %12s %10s %11s" % ("run", "seconds", "granules/min", "vs loop",
                                            "efficiency"))
        print("%-24s %9.1f %12.1f %10s %11s" % ("loop of quelmodis batch", loop,
                                                per_minute(loop), "1.00", "-"))
        one = rows[0][1] if rows and rows[0][0] == 1 else None
        for n, seconds in rows:
            efficiency = "%.2f" % (one / (n * seconds)) if one else "-"
            print("%-24s %9.1f %12.1f %10.2f %11s" % ("batch-many --workers %d" % n, seconds,
                                                      per_minute(seconds), loop / seconds,
                                                      efficiency))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
