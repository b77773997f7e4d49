#!/usr/bin/env bash
# Kestrun at scale: every word of a generated source a key, into StarDict, dictd and SQLite
# in one task, with the default key budget; the time, the time per MB and the peak resident
# memory of each run, and the three clients answering from the indexes it wrote.
#
#   bench/scale.sh [--sizes "BYTES ..."] [--large "COUNT MIB"] [--seed N] [--work DIR]
#                  [--build DIR] [--keep]
#
# --sizes  the generated sources, one run each (default "200000000 1900000000"); the time per
#          MB of each is compared with that of the first
# --large  also a source of COUNT records of MIB MiB each (Windows-1251 words, one key per
#          article) into text, StarDict, dictd and SQLite at once: its peak against 320 MB
#          plus twice the largest record (default "3 80"; "" leaves it out)
# --work   scratch directory for the sources and indexes (default /tmp/kestrun-scale), never
#          inside the repository; the sources and indexes are removed at the end unless --keep
# --build  a Release build tree with bin/Kestrun and bench/gensource (default build-perf,
#          else build, beside this script's parent)
#
# Each run: bench/gensource writes the source (Windows-1251, CR LF, header), Kestrun indexes it
# with RECORD_PARAGRAPH_NON_INDENT and exMultikeyAllWordsClean (MinWordLength 3) under
# /usr/bin/time -v, then sdcv, dict (through a dictd started on a free port of 127.0.0.1) and
# sqlite3 look up three headwords taken from the dictd index, and the disk the spills and
# indexes took is shown.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

sizes="200000000 1900000000"
seed=20261222
work=/tmp/kestrun-scale
build=""
keep=0
large="3 80"

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --large) large="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "scale.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

. "$here/common.sh"
build="$(buildTree scale.sh "$build")"
for program in bin/Kestrun bench/gensource; do
  [ -x "$build/$program" ] || { echo "scale.sh: $build/$program is missing" >&2; exit 1; }
done
for tool in sdcv dictd dict sqlite3 python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "scale.sh: '$tool' is not installed (scripts/deps.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "scale.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
case "$work" in "$repo"|"$repo"/*) echo "scale.sh: --work must lie outside the repository" >&2; exit 2 ;; esac
export LC_ALL=C.UTF-8
mkdir -p "$work"
work="$(cd "$work" && pwd)"
largest=0
for size in $sizes; do [ "$size" -gt "$largest" ] && largest=$size; done
# The source, its articles twice (StarDict and dictd), the database at about eight times
# the source, and the spilled keys.
need=$((largest * 14 / 1024 / 1024))
free=$(df -Pm "$work" | awk 'NR == 2 {print $4}')
if [ "$free" -lt "$need" ]; then
  echo "scale.sh: $work has $free MiB free, the largest run needs about $need MiB" >&2
  exit 1
fi

dictdPid=""
cleanup() {
  [ -n "$dictdPid" ] && kill "$dictdPid" 2>/dev/null || true
  if [ "$keep" = 0 ]; then rm -rf "$work"/run-*; fi
}
trap cleanup EXIT

results="$work/results.txt"
: > "$results"

for size in $sizes; do
  run="$work/run-$size"
  rm -rf "$run"
  mkdir -p "$run/out"
  echo "generating $run/source.txt ($size bytes, seed $seed)"
  "$build/bench/gensource" --size "$size" --seed "$seed" --form source --out "$run/source.txt"
  cat > "$run/task.xml" <<EOF
<script>
  <task name="words">
    <source>
      <param name="SourceFile" value="$run/source.txt"/>
      <param name="RecordType" value="RECORD_PARAGRAPH_NON_INDENT"/>
      <param name="LanguageFile" value="$repo/data/languages/russian.lng"/>
      <param name="SymbolMap" value="autodetect"/>
    </source>
    <keys extractor="exMultikeyAllWordsClean">
      <param name="MinWordLength" value="3"/>
    </keys>
    <index format="stardict" file="$run/out/stardict/words" name="Every word"/>
    <index format="dictd" file="$run/out/dictd/words" name="Every word"/>
    <index format="sqlite" file="$run/out/words.db" name="Every word"/>
  </task>
</script>
EOF
  # The disk the run takes at its fullest: indexes and spills, sampled while it runs.
  sync
  cat "$run/source.txt" > /dev/null
  (while :; do du -sm "$run/out" 2>/dev/null | cut -f1; sleep 1; done) > "$run/disk" &
  sampler=$!
  /usr/bin/time -v -o "$run/time" "$build/bin/Kestrun" -f "$run/task.xml" > "$run/stdout" 2> "$run/stderr" || {
    kill "$sampler"; cat "$run/stderr" >&2; exit 1; }
  kill "$sampler" 2>/dev/null || true
  grep '^Task ' "$run/stdout"
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$run/time")
  peakKb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$run/time")
  keys=$(sed -n "s/^Task 'words': [0-9]* records, \([0-9]*\) keys.*/\1/p" "$run/stdout")
  diskPeak=$(sort -n "$run/disk" | tail -1)
  ls -l "$run/out" "$run/out/stardict" "$run/out/dictd"

  # Three headwords spread over the index, as the dictd index lists them (folded).
  lines=$(wc -l < "$run/out/dictd/words.index")
  words=()
  for part in 1 2 3; do
    words+=("$(sed -n "$((lines * part / 4))p" "$run/out/dictd/words.index" | cut -f1)")
  done
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$run/dictd.conf" <<EOF
global { listen_to 127.0.0.1
 port $port
 pid_file $run/dictd.pid }
access { allow * }
database words { data "$run/out/dictd/words.dict" index "$run/out/dictd/words.index" }
EOF
  dictd --locale C.UTF-8 -c "$run/dictd.conf"
  # The server reads the whole index before it answers: minutes for a large one.
  for _ in $(seq 600); do
    [ -s "$run/dictd.pid" ] && dict -h 127.0.0.1 -p "$port" -D > /dev/null 2>&1 && break
    [ -s "$run/dictd.pid" ] && ! kill -0 "$(cat "$run/dictd.pid")" 2>/dev/null && {
      echo "  dictd ended before it answered (see the kernel log: dmesg)"; break; }
    sleep 0.5
  done
  dictdPid=$(cat "$run/dictd.pid" 2>/dev/null || true)
  answered=0
  for word in "${words[@]}"; do
    # StarDict keeps the headword's letter case, which sdcv's exact search respects.
    asWritten=$(sqlite3 -readonly "$run/out/words.db" "SELECT key FROM keys WHERE folded = '${word//\'/\'\'}' LIMIT 1;")
    sdcvCount=$(HOME="$run" sdcv -x -n -e -2 "$run/out/stardict" -j "$asWritten" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
    dictCount=$(dict -h 127.0.0.1 -p "$port" -d words "$word" 2>/dev/null | sed -n 's/^\([0-9]*\) definitions\{0,1\} found$/\1/p' || true)
    sqlCount=$(sqlite3 -readonly "$run/out/words.db" "SELECT count(*) FROM keys WHERE folded = lower('${word//\'/\'\'}');")
    echo "  '$word' ('$asWritten'): sdcv $sdcvCount articles, dict ${dictCount:-0} definitions, sqlite3 $sqlCount keys"
    [ "$sdcvCount" -gt 0 ] && [ "${dictCount:-0}" -gt 0 ] && [ "$sqlCount" -gt 0 ] && answered=$((answered + 1))
  done
  [ -n "$dictdPid" ] && kill "$dictdPid" 2>/dev/null || true
  dictdPid=""
  echo "$size $seconds $peakKb $keys $diskPeak $answered" >> "$results"
  [ "$keep" = 0 ] && rm -rf "$run"
done

# Very large records: each is held once on its way through the pass, its UTF-8 form once.
if [ -n "$large" ]; then
  read -r largeCount largeMib <<< "$large"
  run="$work/run-large"
  rm -rf "$run"
  mkdir -p "$run/out/stardict" "$run/out/dictd"
  python3 - "$run/source.txt" "$largeCount" "$largeMib" <<'EOF'
import random, sys
out, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
letters = [bytes([b]) for b in range(0xE0, 0x100)]
lines = [b"   " + b" ".join(b"".join(random.choice(letters) for _ in range(random.randint(2, 9)))
                           for _ in range(12)) + b"\r\n" for _ in range(2000)]
block = b"".join(lines)
with open(out, "wb") as f:
    for r in range(count):
        f.write(b"\xea\xee\xf2" + str(r).encode() + b"\r\n")
        for _ in range((mib << 20) // len(block) + 1):
            f.write(block)
        f.write(b"\r\n")
EOF
  index() { echo "<index format=\"$1\" file=\"$run/out/$2\" name=\"Large\" encoding=\"WINDOWS-1251\"/>"; }
  cat > "$run/task.xml" <<EOF
<script><task name="large"><source>
  <param name="SourceFile" value="$run/source.txt"/>
  <param name="RecordType" value="RECORD_PARAGRAPH_NON_INDENT"/>
</source>
<keys extractor="exKeyFirstLine"/>
$(index text dict.txt; index stardict stardict/dict; index dictd dictd/dict; index sqlite dict.db)
</task></script>
EOF
  /usr/bin/time -v -o "$run/time" "$build/bin/Kestrun" -f "$run/task.xml" > "$run/stdout" 2>&1 || {
    echo "scale.sh: Kestrun failed on the large records:" >&2; cat "$run/stdout" >&2; exit 1; }
  largePeakKb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$run/time")
  largeSeconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$run/time")
  largestRecord=$(( $(stat -c %s "$run/source.txt") / largeCount ))
  [ "$keep" = 0 ] && rm -rf "$run"
  python3 - "$largeCount" "$largeMib" "$largeSeconds" "$largePeakKb" "$largestRecord" <<'EOF'
import sys
count, mib, seconds, peak, record = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
bound = (320e6 + 2 * record) / 2**20
print()
print(f"{count} records of {mib} MiB (Windows-1251 to UTF-8) into text, StarDict, dictd and SQLite: {seconds:.1f} s, peak RSS {peak / 1024:.0f} MiB")
print(f"{'PASS' if peak / 1024 <= bound else 'FAIL'}  peak RSS {peak / 1024:.0f} MiB within 320 MB plus twice the largest record ({bound:.0f} MiB)")
EOF
fi

python3 - "$results" <<'EOF'
import sys
rows = [line.split() for line in open(sys.argv[1])]
print()
print("Every word a key (exMultikeyAllWordsClean, MinWordLength 3) into StarDict, dictd and SQLite, default budget")
print("| source MB | keys | s | s per MB | x first | peak RSS MiB | disk at fullest MiB | lookups answered |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
first = None
for size, seconds, peak, keys, disk, answered in rows:
    mb = int(size) / 1e6
    per = float(seconds) / mb
    first = first or per
    print(f"| {mb:.0f} | {int(keys):,} | {float(seconds):.1f} | {per * 1000:.1f} ms | {per / first:.2f} | {int(peak) / 1024:.0f} | {disk} | {answered} of 3 |")
print()
for size, seconds, peak, keys, disk, answered in rows:
    ok = int(peak) / 1024 <= 320 * 1e6 / 2**20
    print(f"{'PASS' if ok else 'FAIL'}  {int(size) / 1e6:.0f} MB: peak RSS {int(peak) / 1024:.0f} MiB within 320 MB (305 MiB) plus twice the largest record")
last = rows[-1]
per_first = float(rows[0][1]) / int(rows[0][0])
per_last = float(last[1]) / int(last[0])
print(f"{'PASS' if per_last <= 1.3 * per_first else 'FAIL'}  time per MB at {int(last[0]) / 1e6:.0f} MB is {per_last / per_first:.2f} x that at {int(rows[0][0]) / 1e6:.0f} MB (at most 1.3)")
EOF
