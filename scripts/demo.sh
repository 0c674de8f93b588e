#!/usr/bin/env bash
# Builds, then runs the full batch on a generated sample granule and writes quicklooks.
# Usage: scripts/demo.sh [OUTPUT_DIR]   (default: demo-out)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/bin/quelmodis demo "${1:-demo-out}"
