#!/bin/sh
# Runs the NDVI comparison with an already built tree:
#   bench/ndvi/run.sh [BUILD_FOLDER] [--size N] [--dir FOLDER] [--repeat R]
build=build
case "$1" in
  ""|-*) ;;
  *) build=$1; shift ;;
esac
OPENBLAS_NUM_THREADS=1 exec "$build/bin/bench_ndvi" "$@"
