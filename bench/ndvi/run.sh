#!/bin/sh
# Runs the NDVI comparison with an already built tree: bench/ndvi/run.sh [build folder] [options]
# (options as bench_ndvi: --size N, --dir FOLDER, --repeat R).
build=${1:-build}
[ $# -gt 0 ] && shift
OPENBLAS_NUM_THREADS=1 exec "$build/bin/bench_ndvi" "$@"
