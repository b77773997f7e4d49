#!/usr/bin/env bash
# What a source report costs: the same task with and without <report file=…/>, timed with
# hyperfine (fresh outputs before each run, the disk settled), and the peak resident memory
# of each from /usr/bin/time -v.
#
#   bench/report.sh [--size BYTES] [--seed N] [--runs N] [--source FILE] [--work DIR]
#                   [--build DIR]
#
# --size    size of the generated source (default 200000000, the reference point)
# --source  a Windows-1251 source in RECORD_PARAGRAPH_NON_INDENT (for instance the source.txt
#           that bench/freedict/run.sh rebuilds) used instead of generating one
# --runs    hyperfine runs of each command (default 10, after one warm-up run)
# --work    scratch directory for the source and the outputs (default /tmp/kestrun-report);
#           never inside the repository
# --build   a Release build tree with bin/Kestrun and bench/gensource (default build-perf,
#           else build, beside this script's parent)
#
# The task is that of bench/compare.sh: RECORD_PARAGRAPH_NON_INDENT, exKeyFirstLine with
# CaseSensitive 1, "autodetect", a StarDict index with an entry per article.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

size=200000000
seed=20261222
runs=10
source=""
work=/tmp/kestrun-report
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --source) source="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "report.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  for candidate in "$repo/build-perf" "$repo/build"; do
    if [ -x "$candidate/bin/Kestrun" ]; then build="$candidate"; break; fi
  done
fi
build="$(cd "${build:?no build tree with bin/Kestrun; build one with cmake -DCMAKE_BUILD_TYPE=Release}" && pwd)"
command -v hyperfine >/dev/null 2>&1 || { echo "report.sh: hyperfine is not installed (apt-get install hyperfine)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "report.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
case "$work" in "$repo"|"$repo"/*) echo "report.sh: --work must lie outside the repository" >&2; exit 2 ;; esac
mkdir -p "$work"
work="$(cd "$work" && pwd)"

if [ -z "$source" ]; then
  source="$work/source-$size-$seed.txt"
  if [ ! -s "$source" ]; then
    echo "generating $source ($size bytes, seed $seed)"
    "$build/bench/gensource" --size "$size" --seed "$seed" --form source --out "$source.part"
    mv "$source.part" "$source"
  fi
fi
source="$(cd "$(dirname "$source")" && pwd)/$(basename "$source")"

for variant in plain report; do
  mkdir -p "$work/out-$variant"
  report=""
  [ "$variant" = report ] && report="<report file=\"$work/out-$variant/report.txt\"/>"
  cat > "$work/$variant.xml" <<XML
<script>
  <task name="report-bench">
    <source>
      <param name="SourceFile" value="$source"/>
      <param name="RecordType" value="RECORD_PARAGRAPH_NON_INDENT"/>
      <param name="LanguageFile" value="$repo/data/languages/russian.lng"/>
      <param name="SymbolMap" value="autodetect"/>
    </source>
    <keys extractor="exKeyFirstLine">
      <param name="CaseSensitive" value="1"/>
      <param name="MinWordLength" value="1"/>
    </keys>
    <index format="stardict" file="$work/out-$variant/dict" name="Report benchmark" encoding="WINDOWS-1251" homonyms="separate"/>
    $report
  </task>
</script>
XML
done

cat "$source" > /dev/null  # the page cache warm for both
clear="rm -rf '$work'/out-plain/* '$work'/out-report/*; sync; sleep 0.5"
echo "source: $source ($(stat -c %s "$source") bytes); runs: $runs"
hyperfine --style basic --runs "$runs" --warmup 1 --prepare "$clear" --export-json "$work/times.json" \
  -n "without report" "'$build/bin/Kestrun' -f '$work/plain.xml' > /dev/null" \
  -n "with report" "'$build/bin/Kestrun' -f '$work/report.xml' > /dev/null"

for variant in plain report; do
  sh -c "$clear"
  /usr/bin/time -v -o "$work/rss-$variant" "$build/bin/Kestrun" -f "$work/$variant.xml" > "$work/stdout-$variant"
done
grep -h '^Task ' "$work/stdout-report" || true

python3 - "$work" <<'PY'
import json, re, sys
work = sys.argv[1]
results = {r["command"]: r for r in json.load(open(f"{work}/times.json"))["results"]}
def peak(variant):
    text = open(f"{work}/rss-{variant}").read()
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) / 1024
plain, report = results["without report"], results["with report"]
print()
print("| | median ms | mean ms | min ms | peak MiB |")
print("|---|---:|---:|---:|---:|")
for name, r, variant in (("without report", plain, "plain"), ("with report", report, "report")):
    print(f"| {name} | {r['median']*1000:.1f} | {r['mean']*1000:.1f} | {r['min']*1000:.1f} | {peak(variant):.0f} |")
print(f"\nthe report costs {100*(report['median']/plain['median']-1):+.1f}% of the time (medians), "
      f"{peak('report')-peak('plain'):+.0f} MiB of peak memory")
PY
