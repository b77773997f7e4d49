#!/usr/bin/env bash
# Continuous stepping against a normal run, with hyperfine (medians of several runs): the same
# task once as `Kestrun -f` and once as `Kestrun -f -debug` given "s" on standard input, which
# releases one step and lets the task run on while every record's keys are still shown.
#
#   bench/stepping.sh [--size BYTES] [--seed N] [--runs N] [--work DIR] [--build DIR]
#
# --size   size of the generated source (default 50000000)
# --runs   hyperfine runs of each command (default 5)
# --work   scratch directory for the source and the outputs (default /tmp/kestrun-stepping);
#          never inside the repository
# --build  a Release build tree with bin/Kestrun and bench/gensource (default build-perf,
#          else build, beside this script's parent)
#
# Both commands write their standard output to /dev/null; the index is a StarDict index of
# the generated source (Windows-1251, CR LF, RECORD_PARAGRAPH_NON_INDENT, exKeyFirstLine).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

size=50000000
seed=20261222
runs=5
work=/tmp/kestrun-stepping
build=""

while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "stepping.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$build" ]; then
  if [ -x "$repo/build-perf/bin/Kestrun" ]; then build="$repo/build-perf"; else build="$repo/build"; fi
fi
build="$(cd "$build" && pwd)"
for program in bin/Kestrun bench/gensource; do
  [ -x "$build/$program" ] || { echo "stepping.sh: $build/$program is missing" >&2; exit 1; }
done
command -v hyperfine > /dev/null || { echo "stepping.sh: hyperfine is not installed" >&2; exit 1; }
case "$(cd "$(dirname "$work")" 2>/dev/null && pwd)/" in
  "$repo"/*) echo "stepping.sh: --work must lie outside the repository" >&2; exit 2 ;;
esac

mkdir -p "$work"
source="$work/source-$size-$seed.txt"
if [ ! -s "$source" ]; then
  echo "generating $source ($size bytes, seed $seed)"
  "$build/bench/gensource" --size "$size" --seed "$seed" --form source --out "$source.part"
  mv "$source.part" "$source"
fi
rm -rf "$work/out"
mkdir -p "$work/out"
cat > "$work/out/task.xml" <<XML
<script>
  <task name="stepping">
    <source>
      <param name="SourceFile" value="$source"/>
      <param name="RecordType" value="RECORD_PARAGRAPH_NON_INDENT"/>
    </source>
    <keys extractor="exKeyFirstLine">
      <param name="CaseSensitive" value="1"/>
    </keys>
    <index format="stardict" file="$work/out/dict" encoding="WINDOWS-1251"/>
  </task>
</script>
XML
cat "$source" > /dev/null  # the page cache, warm for both commands
records=$(LC_ALL=C.UTF-8 "$build/bin/Kestrun" -f "$work/out/task.xml" | sed -n "s/^Task 'stepping': \([0-9]*\) records.*/\1/p")
echo "source: $(stat -c %s "$source") bytes, $records records"

export LC_ALL=C.UTF-8
hyperfine --runs "$runs" --warmup 1 --export-markdown "$work/stepping.md" \
  --prepare "rm -f '$work'/out/dict.* && sync" \
  -n "normal run" "'$build/bin/Kestrun' -f '$work/out/task.xml' > /dev/null" \
  -n "stepping after s" "printf s | '$build/bin/Kestrun' -f '$work/out/task.xml' -debug > /dev/null"
cat "$work/stepping.md"
