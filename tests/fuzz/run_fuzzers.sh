#!/usr/bin/env bash
# Runs every fuzz target of a QUEL_FUZZ build for a bounded time over a copy of its seed corpus.
# A crash, a leak, a broken property, a slow input or a memory blow-up fails the run; the input
# that did it is printed (xxd) and kept under the work folder.
#   tests/fuzz/run_fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run_fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]}"
seconds="${2:-30}"
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$here"/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quel-fuzz-run.XXXXXX")"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/../lsan.supp:print_suppressions=0}"

failed=()
for t in "${targets[@]}"; do
  program="$build/bin/fuzz_$t"
  if [ ! -x "$program" ]; then
    echo "fuzz_$t: not built in $build" >&2
    failed+=("$t")
    continue
  fi
  # New inputs go to the copy; the corpus in the repository stays as written.
  mkdir -p "$work/$t/corpus" "$work/$t/found"
  cp "$here/corpus/$t/"* "$work/$t/corpus/"
  echo "== fuzz_$t for ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$work/$t/found/" "$work/$t/corpus" \
      >"$work/$t/log" 2>&1; then
    tail -n 60 "$work/$t/log" >&2
    for input in "$work/$t/found/"*; do
      [ -f "$input" ] || continue
      echo "-- input that failed fuzz_$t: $input" >&2
      xxd "$input" | head -n 64 >&2
    done
    failed+=("$t")
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$t/log" | tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs and logs kept in $work)" >&2
  exit 1
fi
rm -rf "$work"
