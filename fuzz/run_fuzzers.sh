#!/usr/bin/env bash
# Replays every committed corpus, then fuzzes each target for SECONDS (default 60) on a copy of
# it. Any crash, failed property or sanitizer report makes this fail. Inputs that find new
# coverage stay in build/fuzz/work/ for a look; a crash input is kept as crash-* there and
# belongs in fuzz/corpus/TARGET/ once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=build/fuzz/fuzz
work=build/fuzz/work
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$work"

for target in number_parse level_table file_name numeric_field whole_run; do
  corpus=fuzz/corpus/$target
  echo "== fuzz_$target: replaying $(ls "$corpus" | wc -l) corpus inputs"
  "$bin/fuzz_$target" -runs=0 -artifact_prefix="$work/$target-" "$corpus" > "$work-$target-replay.log" 2>&1 ||
    { cat "$work-$target-replay.log"; echo "fuzz_$target fails on its own corpus" >&2; exit 1; }
  rm -rf "$work/$target" && mkdir -p "$work/$target"
  cp "$corpus"/* "$work/$target/"
  echo "== fuzz_$target: fuzzing for ${seconds}s"
  status=0
  (cd "$work" && "../fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$target-" "$target" > "$target.log" 2>&1) || status=$?
  grep -E "^stat::number_of_executed_units" "$work/$target.log" || true
  if [ "$status" -ne 0 ]; then
    grep -E -A30 "property failed|ERROR|runtime error" "$work/$target.log" | head -60
    echo "fuzz_$target failed; the input is in $work/$target-crash-*" >&2
    exit 1
  fi
done
echo "== all fuzz targets passed"
