#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build tree and runs every target at once
# for the given number of seconds (default 60), each on a working copy of its committed seed
# corpus. Ends with status 1 when any target reported a crash, a leak, a sanitizer finding or
# a broken property; the input that caused it is kept under the work directory.
#
#   bash tests/fuzz/run.sh [SECONDS] [WORKERS]
#
# WORKERS (default 1) runs each target in libFuzzer's fork mode with that many processes.
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_WORK_DIR (default FUZZ_BUILD_DIR/work),
# JOBS (build jobs, default 2), FUZZ_RSS_MB (memory limit per process, default 2048).
set -euo pipefail

seconds=${1:-60}
workers=${2:-1}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
work=${FUZZ_WORK_DIR:-$build/work}
jobs=${JOBS:-2}
rss=${FUZZ_RSS_MB:-2048}
targets=(fuzz_language_file fuzz_record_layouts fuzz_script fuzz_extractors fuzz_index_writers fuzz_utf8_source)

mkdir -p "$build"
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root/tests/fuzz" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs"

rm -rf "$work"
mkdir -p "$work"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts" "$work/$target/cwd"
  cp "$root/tests/fuzz/corpus/$target/"* "$work/$target/corpus/"
  fork=()
  [ "$workers" -gt 1 ] && fork=(-fork="$workers" -ignore_crashes=0)
  # The working directory of the target receives its "errors.log" at exit.
  (cd "$work/$target/cwd" &&
     exec "$build/bin/$target" "${fork[@]}" -max_total_time="$seconds" -rss_limit_mb="$rss" \
       -max_len=65536 -timeout=30 -print_final_stats=1 \
       -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus") \
    > "$work/$target/log" 2>&1 &
  pids+=($!)
done

status=0
printf '%-22s %8s %12s %s\n' target seconds executions result
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then result=clean; else result="FAILED (see $work/$target/log)"; status=1; fi
  # One process prints its final count; fork mode prints a running total on "#N:" lines.
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/$target/log" |
         awk '{s+=$2} END {print s+0}' || true)
  if [ "$workers" -gt 1 ] || [ "$runs" = 0 ]; then
    runs=$(grep -Eo '^#[0-9]+' "$work/$target/log" | tail -1 | tr -d '#' || true)
  fi
  printf '%-22s %8s %12s %s\n' "$target" "$seconds" "${runs:-?}" "$result"
  ls "$work/$target/artifacts/" 2>/dev/null | sed "s|^|  finding: $work/$target/artifacts/|"
done
exit $status
