#!/usr/bin/env bash
# Kestrun on the same articles as a Windows-1251 source and as a UTF-8 source, with hyperfine
# (medians) and the peak resident memory of one run of each (/usr/bin/time -v).
#
#   bash bench/utf8.sh [--build DIR] [--size BYTES] [--runs N] [--work DIR]
#
# Forms, all from one generated source (build/bench/gensource, Windows-1251, CR LF):
#   8bit       the generated source
#   utf8       the same converted to UTF-8 (every character inside the code page)
#   8bit-ipa   the generated source with "th" and "ng" written as "?"
#   utf8-ipa   the UTF-8 form with "th" and "ng" written as "θ" and "ŋ", characters that no
#              Cyrillic 8-bit code page holds (the heaviest case: several in most words)
# Each is indexed with RECORD_PARAGRAPH_NON_INDENT, exKeyFirstLine, "autodetect", a StarDict
# index with an entry per article; the outputs of the run before are removed and the disk
# synced outside the timing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

build=""
size=200000000
runs=5
work=/tmp/kestrun-utf8-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "utf8.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
. "$here/common.sh"
build="$(buildTree utf8.sh "$build")"
command -v hyperfine > /dev/null || { echo "utf8.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 1; }

mkdir -p "$work/forms"
forms="$work/forms"
if [ ! -s "$forms/8bit.txt" ] || [ "$(cat "$forms/size" 2>/dev/null)" != "$size" ]; then
  echo "generating $size bytes"
  "$build/bench/gensource" --size "$size" --seed 1 --form source --out "$forms/8bit.txt"
  iconv -f WINDOWS-1251 -t UTF-8 "$forms/8bit.txt" > "$forms/utf8.txt"
  sed -e 's/th/?/g; s/ng/?/g' "$forms/8bit.txt" > "$forms/8bit-ipa.txt"
  sed -e 's/th/θ/g; s/ng/ŋ/g' "$forms/utf8.txt" > "$forms/utf8-ipa.txt"
  echo "$size" > "$forms/size"
fi

names=(8bit utf8 8bit-ipa utf8-ipa)
commands=()
for form in "${names[@]}"; do
  mkdir -p "$work/out/$form"
  cat > "$work/out/$form/task.xml" <<EOF
<script>
  <task name="utf8bench">
    <source>
      <param name="SourceFile" value="$forms/$form.txt"/>
      <param name="RecordType" value="RECORD_PARAGRAPH_NON_INDENT"/>
      <param name="LanguageFile" value="$repo/data/languages/russian.lng"/>
      <param name="SymbolMap" value="autodetect"/>
    </source>
    <keys extractor="exKeyFirstLine">
      <param name="CaseSensitive" value="1"/>
      <param name="MinWordLength" value="1"/>
    </keys>
    <index format="stardict" file="$work/out/$form/dict" name="UTF-8 benchmark" homonyms="separate"/>
  </task>
</script>
EOF
  commands+=("'$build/bin/Kestrun' -f '$work/out/$form/task.xml' > '$work/out/$form/stdout'")
done
cat "$forms"/*.txt > /dev/null
clear="rm -f $work/out/*/dict.*; sync"
hyperfine --style basic --runs "$runs" --prepare "$clear" --export-json "$work/times.json" \
  -n 8bit "${commands[0]}" -n utf8 "${commands[1]}" -n 8bit-ipa "${commands[2]}" -n utf8-ipa "${commands[3]}" > "$work/hyperfine.log"

printf '%-10s %10s %10s %14s  %s\n' form "median s" "× 8-bit" "peak RSS MiB" summary
for i in "${!names[@]}"; do
  form=${names[$i]}
  eval "$clear"
  /usr/bin/time -v -o "$work/out/$form/time" bash -c "${commands[$i]}"
  rss=$(awk -F': ' '/Maximum resident/ {printf "%d", $2 / 1024}' "$work/out/$form/time")
  python3 - "$work/times.json" "$i" "$rss" "$form" "$(grep -o "Task '.*" "$work/out/$form/stdout" | head -1 | cut -d' ' -f3-9)" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
i = int(sys.argv[2])
base = results[0 if i < 2 else 2]["median"]
median = results[i]["median"]
print(f"{sys.argv[4]:<10} {median:10.3f} {median / base:10.2f} {sys.argv[3]:>14}  {sys.argv[5]}")
EOF
done
