#!/usr/bin/env bash
# What a source report costs: the same task with and without <report file=…/>, run in turn
# (without, with, with, without, …: each pair in the other order than the one before, fresh
# outputs and the disk settled before each run), so that a change in the machine's load falls
# on both alike; then the peak resident memory of each from /usr/bin/time -v.
#
#   bench/report.sh [--size BYTES] [--seed N] [--runs N] [--source FILE] [--work DIR]
#                   [--build DIR]
#
# --size    size of the generated source (default 200000000, the reference point)
# --source  a Windows-1251 source in RECORD_PARAGRAPH_NON_INDENT (for instance the source.txt
#           that bench/freedict/run.sh rebuilds) used instead of generating one
# --runs    runs of each command, after one warm-up run of each (default 40 for a source
#           below 50 MB, whose run is short and noisy; 10 up to 500 MB; 3 beyond)
# --work    scratch directory for the source and the outputs (default /tmp/kestrun-report);
#           never inside the repository
# --build   a Release build tree with bin/Kestrun and bench/gensource (default build-perf,
#           else build, beside this script's parent)
#
# The task is that of bench/compare.sh: RECORD_PARAGRAPH_NON_INDENT, exKeyFirstLine with
# CaseSensitive 1, "autodetect", a StarDict index with an entry per article. The cost is
# given from the medians, and beside it the spread: the means, the fastest runs, the
# standard deviations and the middle half of each command's times.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

size=200000000
seed=20261222
runs=""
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
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "report.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

. "$here/common.sh"
build="$(buildTree report.sh "$build")"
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

if [ -z "$runs" ]; then
  bytes=$(stat -c %s "$source")
  if [ "$bytes" -lt 50000000 ]; then runs=40; elif [ "$bytes" -le 500000000 ]; then runs=10; else runs=3; fi
fi
cat "$source" > /dev/null  # the page cache warm for both
echo "source: $source ($(stat -c %s "$source") bytes); runs: $runs of each, in turn"

python3 - "$work" "$build/bin/Kestrun" "$runs" <<'PY'
import json, os, shutil, statistics, subprocess, sys, time
work, kestrun, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
variants = {"without report": "plain", "with report": "report"}

def run(name):
    out = f"{work}/out-{variants[name]}"
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    os.sync()
    time.sleep(0.5)
    start = time.perf_counter()
    subprocess.run([kestrun, "-f", f"{work}/{variants[name]}.xml"], check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start

names = list(variants)
for name in names:  # warm-up
    run(name)
times = {name: [] for name in names}
for i in range(runs):
    for name in (names if i % 2 == 0 else names[::-1]):
        times[name].append(run(name))
json.dump({"results": [{"command": n, "times": t} for n, t in times.items()]},
          open(f"{work}/times.json", "w"))
PY

for variant in plain report; do
  rm -rf "$work/out-$variant"; mkdir -p "$work/out-$variant"; sync; sleep 0.5
  /usr/bin/time -v -o "$work/rss-$variant" "$build/bin/Kestrun" -f "$work/$variant.xml" > "$work/stdout-$variant"
done
grep -h '^Task ' "$work/stdout-report" || true

python3 - "$work" <<'PY'
import json, re, statistics, sys
work = sys.argv[1]
times = {r["command"]: [t * 1000 for t in r["times"]] for r in json.load(open(f"{work}/times.json"))["results"]}
def peak(variant):
    text = open(f"{work}/rss-{variant}").read()
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) / 1024
def quartiles(t):
    if len(t) < 4:
        return min(t), max(t)
    q = statistics.quantiles(t, n=4)
    return q[0], q[2]
print()
print("| | runs | median ms | mean ms | min ms | σ ms | middle half ms | peak MiB |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for name, variant in (("without report", "plain"), ("with report", "report")):
    t = times[name]
    sd = statistics.stdev(t) if len(t) > 1 else 0.0
    low, high = quartiles(t)
    print(f"| {name} | {len(t)} | {statistics.median(t):.1f} | {statistics.mean(t):.1f} | {min(t):.1f} | "
          f"{sd:.1f} | {low:.1f}–{high:.1f} | {peak(variant):.0f} |")
plain, report = times["without report"], times["with report"]
def cost(f):
    return 100 * (f(report) / f(plain) - 1)
# Each run with the report beside the run without it next to it in time.
paired = sorted(r / p for r, p in zip(report, plain))
print(f"\nthe report costs {cost(statistics.median):+.1f}% of the time (medians); "
      f"{cost(statistics.mean):+.1f}% (means), {cost(min):+.1f}% (fastest runs), "
      f"{100 * (statistics.median(paired) - 1):+.1f}% (median of the runs in pairs); "
      f"{peak('report') - peak('plain'):+.0f} MiB of peak memory")
PY
