#!/usr/bin/env bash
# End-to-end comparison of Kestrun with the tools a user would pick instead, on the same
# articles, with hyperfine (medians of several runs) and the peak resident memory of each
# command from /usr/bin/time -v.
#
#   bench/compare.sh [--size BYTES] [--seed N] [--runs N] [--slow-runs N] [--work DIR]
#                    [--build DIR] [--data DIR] [--name NAME] [--no-slow-tools]
#
# --size   size of the generated source (default 200000000, the reference point)
# --runs   hyperfine runs of each command (default 3); --slow-runs for dictfmt, tabfile and
#          pyglossary and for Kestrun's every-word run into four formats (default: --runs)
# --no-slow-tools  leaves out dictfmt, tabfile and pyglossary
# --work   scratch directory for the generated forms and every output (default
#          /tmp/kestrun-compare); never inside the repository
# --build  a Release build tree with bin/Kestrun, bench/gensource and bench/readsource
#          (default build-perf, else build, beside this script's parent)
# --data   a directory that already holds the four forms of one dictionary (source.txt,
#          source.lf, source.dictfmt, source.tab), used instead of generating them
#          (bench/freedict/run.sh passes a rebuilt FreeDict dictionary this way)
#
# The four forms hold the same articles:
#   source.txt      Windows-1251, CR LF, header: what Kestrun indexes
#   source.lf       the same with LF line ends: what the awk key listing reads
#   source.dictfmt  UTF-8, headword in column 0, indented body: what dictfmt -f reads
#   source.tab      UTF-8, headword TAB body: what tabfile and pyglossary read
#
# Commands timed (each wrapped in /usr/bin/time -v for its peak resident memory; for a
# pipeline that is the largest process of it):
#   kestrun     Kestrun -f with RECORD_PARAGRAPH_NON_INDENT, exKeyFirstLine, a StarDict index
#               with an entry per article (homonyms="separate"), as the other tools write it
#   kestrun x4  the same into four indexes at once: text, StarDict, dictd and SQLite
#   kestrun words     every word a key (exMultikeyAllWordsClean, MinWordLength 3) into a
#               StarDict and a text index, against
#   awk|sort words    awk '{for(i=1;i<=NF;i++) if (length($i)>=3) print $i}' source.lf | sort -S 256M
#   kestrun words x4  every word a key into the four formats at once (a slow run)
#   awk|sort    awk 'BEGIN{RS=""}{print $1}' source.lf | sort
#   dictfmt     dictfmt -f --utf8 on source.dictfmt
#   tabfile     StarDict's tabfile converter on source.tab
#   pyglossary  pyglossary Tabfile -> Stardict on source.tab (no dictzip, like Kestrun)
#   cat         cat source.txt, the floor
#   dd conv=fsync  dd writing and syncing the bytes of Kestrun's one-key index (.ifo, .idx,
#               .dict) into a new file: the floor of writing that index
# and, for the reader alone:
#   readNext    bench/readsource over source.txt for each paragraph layout (memory-mapped)
#   awk split   awk 'BEGIN{RS=""}{print $1}' source.lf > /dev/null (the paragraph split of
#               the key listing), and awk 'BEGIN{RS=""}END{print NR}' (split without fields)
#
# Every tool runs with LC_ALL=C.UTF-8, so sort compares bytes whatever the caller's locale.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

size=200000000
seed=20261222
runs=3
slowRuns=""
work=/tmp/kestrun-compare
build=""
data=""
name="Generated dictionary"
slowTools=1

while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --slow-runs) slowRuns="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --name) name="$2"; shift 2 ;;
    --no-slow-tools) slowTools=0; shift ;;
    -h|--help) sed -n '2,47p' "$0"; exit 0 ;;
    *) echo "compare.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
slowRuns="${slowRuns:-$runs}"

. "$here/common.sh"
build="$(buildTree compare.sh "$build")"
for program in bin/Kestrun bench/gensource bench/readsource; do
  [ -x "$build/$program" ] || { echo "compare.sh: $build/$program is missing" >&2; exit 1; }
done

need() { command -v "$1" >/dev/null 2>&1 || { echo "compare.sh: '$1' is not installed ($2)" >&2; exit 1; }; }
need hyperfine "apt-get install hyperfine"
need python3 "apt-get install python3"
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
tabfile=/usr/lib/stardict-tools/tabfile
if [ "$slowTools" = 1 ]; then
  need dictfmt "apt-get install dictfmt"
  need pyglossary "apt-get install python3-pyglossary"
  [ -x "$tabfile" ] || { echo "compare.sh: $tabfile is missing (apt-get install stardict-tools)" >&2; exit 1; }
fi

case "$work" in "$repo"|"$repo"/*) echo "compare.sh: --work must lie outside the repository" >&2; exit 2 ;; esac
export LC_ALL=C.UTF-8
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# --- the four forms -------------------------------------------------------------------------
if [ -n "$data" ]; then
  forms="$(cd "$data" && pwd)"
else
  forms="$work/data-$size-$seed"
  mkdir -p "$forms"
  for form in source lf dictfmt tab; do
    case "$form" in source) file=source.txt ;; *) file="source.$form" ;; esac
    if [ ! -s "$forms/$file" ]; then
      echo "generating $forms/$file ($size bytes, seed $seed)"
      "$build/bench/gensource" --size "$size" --seed "$seed" --form "$form" --out "$forms/$file.part"
      mv "$forms/$file.part" "$forms/$file"
    fi
  done
fi
for file in source.txt source.lf source.dictfmt source.tab; do
  [ -s "$forms/$file" ] || { echo "compare.sh: $forms/$file is missing" >&2; exit 1; }
done
sourceBytes=$(stat -c %s "$forms/source.txt")

# --- the outputs ------------------------------------------------------------------------------
out="$work/out"
rm -rf "$out"
mkdir -p "$out/kestrun" "$out/dictfmt" "$out/tabfile" "$out/pyglossary" "$out/rss"
ln -sf "$forms/source.tab" "$out/tabfile/dict.tab"
cat > "$out/kestrun/task.xml" <<EOF
<script>
  <task name="compare">
    <source>
      <param name="SourceFile" value="$forms/source.txt"/>
      <param name="RecordType" value="RECORD_PARAGRAPH_NON_INDENT"/>
      <param name="LanguageFile" value="$repo/data/languages/russian.lng"/>
      <param name="SymbolMap" value="autodetect"/>
    </source>
    <keys extractor="exKeyFirstLine">
      <param name="CaseSensitive" value="1"/>
      <param name="MinWordLength" value="1"/>
    </keys>
    <index format="stardict" file="$out/kestrun/dict" name="$name" encoding="WINDOWS-1251" homonyms="separate"/>
  </task>
</script>
EOF

# The same task into all four formats, and every word a key: into StarDict and text (the
# comparison with awk and sort) and into all four formats.
kestrunTask() {  # NAME EXTRACTOR_XML INDEXES_XML
  cat <<EOF
<script>
  <task name="$1">
    <source>
      <param name="SourceFile" value="$forms/source.txt"/>
      <param name="RecordType" value="RECORD_PARAGRAPH_NON_INDENT"/>
      <param name="LanguageFile" value="$repo/data/languages/russian.lng"/>
      <param name="SymbolMap" value="autodetect"/>
    </source>
    $2
$3
  </task>
</script>
EOF
}
firstLineKeys='<keys extractor="exKeyFirstLine"><param name="CaseSensitive" value="1"/><param name="MinWordLength" value="1"/></keys>'
everyWordKeys='<keys extractor="exMultikeyAllWordsClean"><param name="MinWordLength" value="3"/></keys>'
indexXml() {  # FORMAT FILE
  echo "    <index format=\"$1\" file=\"$2\" name=\"$name\" encoding=\"WINDOWS-1251\"/>"
}
fourIndexes() {  # DIRECTORY
  indexXml text "$1/dict.txt"
  echo "    <index format=\"stardict\" file=\"$1/stardict/dict\" name=\"$name\" encoding=\"WINDOWS-1251\" homonyms=\"separate\"/>"
  indexXml dictd "$1/dictd/dict"; indexXml sqlite "$1/dict.db"
}
mkdir -p "$out/kestrun4" "$out/words" "$out/words4"
kestrunTask compare4 "$firstLineKeys" "$(fourIndexes "$out/kestrun4")" > "$out/kestrun4/task.xml"
kestrunTask words "$everyWordKeys" "$(indexXml stardict "$out/words/dict"; indexXml text "$out/words/dict.txt")" \
  > "$out/words/task.xml"
kestrunTask words4 "$everyWordKeys" "$(fourIndexes "$out/words4")" > "$out/words4/task.xml"

# Warm the page cache, so that the first timed tool does not pay for reading the disk.
cat "$forms"/source.* > /dev/null

# Each command is a small shell script in out/cmd, run under /usr/bin/time -v, which appends
# its report to out/rss/NAME.
mkdir -p "$out/cmd"
timed() {
  printf '%s\n' "$2" > "$out/cmd/$1.sh"
  echo "/usr/bin/time -v -a -o $out/rss/$1 sh $out/cmd/$1.sh"
}

kestrunCmd="'$build/bin/Kestrun' -f '$out/kestrun/task.xml' > '$out/kestrun/stdout'"
awkSortCmd="awk 'BEGIN{RS=\"\"}{print \$1}' '$forms/source.lf' | sort > '$out/awk.keys'"
dictfmtCmd="dictfmt -f --utf8 --quiet -s '$name' '$out/dictfmt/dict' < '$forms/source.dictfmt'"
tabfileCmd="'$tabfile' '$out/tabfile/dict.tab' > '$out/tabfile/stdout' 2>&1"
pyglossaryCmd="pyglossary '$forms/source.tab' '$out/pyglossary/dict.ifo' --read-format=Tabfile --write-format=Stardict --write-options=dictzip=False --no-progress-bar --no-color > '$out/pyglossary/log' 2>&1"
kestrun4Cmd="'$build/bin/Kestrun' -f '$out/kestrun4/task.xml' > '$out/kestrun4/stdout'"
wordsCmd="'$build/bin/Kestrun' -f '$out/words/task.xml' > '$out/words/stdout'"
words4Cmd="'$build/bin/Kestrun' -f '$out/words4/task.xml' > '$out/words4/stdout'"
awkWordsCmd="awk '{for(i=1;i<=NF;i++) if (length(\$i)>=3) print \$i}' '$forms/source.lf' | sort -S 256M > '$out/awk.words'"
catCmd="cat '$forms/source.txt' > /dev/null"
awkSplitCmd="awk 'BEGIN{RS=\"\"}{print \$1}' '$forms/source.lf' > /dev/null"
awkCountCmd="awk 'BEGIN{RS=\"\"}END{print NR}' '$forms/source.lf' > /dev/null"
readCmd() { echo "'$build/bench/readsource' '$forms/source.txt' $1 MAPPED > /dev/null"; }

# Every tool writes a fresh index: the outputs of the run before are removed ahead of each
# run, outside the timing, and the disk is given time to settle (sync), so that no tool pays
# for deleting or truncating an old index, or for data another tool left to be written.
clearCmd="rm -rf '$out'/kestrun4/dict.* '$out'/kestrun4/stardict '$out'/kestrun4/dictd '$out'/words/dict* '$out'/words4/dict* '$out'/words4/stardict '$out'/words4/dictd '$out/awk.words'; rm -f '$out'/kestrun/dict.* '$out'/dictfmt/dict.* '$out'/tabfile/dict.ifo '$out'/tabfile/dict.idx* '$out'/tabfile/dict.dict* '$out'/pyglossary/dict.* '$out/awk.keys'; sync"

echo "source: $forms/source.txt ($sourceBytes bytes); runs: $runs (slow tools $slowRuns)"
hyperfine --style basic --runs "$runs" --prepare "$clearCmd" --export-json "$out/fast.json" \
  -n kestrun "$(timed kestrun "$kestrunCmd")" \
  -n "kestrun x4" "$(timed kestrun4 "$kestrun4Cmd")" \
  -n "awk|sort" "$(timed awk-sort "$awkSortCmd")" \
  -n "kestrun words" "$(timed words "$wordsCmd")" \
  -n "awk|sort words" "$(timed awk-words "$awkWordsCmd")" \
  -n cat "$(timed cat "$catCmd")" \
  -n "awk split" "$(timed awk-split "$awkSplitCmd")" \
  -n "awk split (count)" "$(timed awk-count "$awkCountCmd")" \
  -n "readNext RECORD_PARAGRAPH" "$(timed read-paragraph "$(readCmd RECORD_PARAGRAPH)")" \
  -n "readNext RECORD_PARAGRAPH_INDENT" "$(timed read-indent "$(readCmd RECORD_PARAGRAPH_INDENT)")" \
  -n "readNext RECORD_PARAGRAPH_NON_INDENT" "$(timed read-nonindent "$(readCmd RECORD_PARAGRAPH_NON_INDENT)")" \
  -n "readNext RECORD_PARAGRAPH_CAPITAL" "$(timed read-capital "$(readCmd RECORD_PARAGRAPH_CAPITAL)")"
slowCommands=(-n "kestrun words x4" "$(timed words4 "$words4Cmd")")
if [ "$slowTools" = 1 ]; then
  slowCommands+=(-n dictfmt "$(timed dictfmt "$dictfmtCmd")"
                 -n tabfile "$(timed tabfile "$tabfileCmd")"
                 -n pyglossary "$(timed pyglossary "$pyglossaryCmd")")
fi
hyperfine --style basic --runs "$slowRuns" --prepare "$clearCmd" --export-json "$out/slow.json" "${slowCommands[@]}"

grep -h '^Task ' "$out/kestrun/stdout" "$out/kestrun4/stdout" "$out/words/stdout" "$out/words4/stdout" || true

# The floor of the one-key run: writing and syncing the bytes of its index with dd. Kestrun
# runs once more, untimed, for the bytes; dd writes them from the page cache to a new file.
"$build/bin/Kestrun" -f "$out/kestrun/task.xml" > /dev/null
cat "$out/kestrun/dict.ifo" "$out/kestrun/dict.idx" "$out/kestrun/dict.dict" > "$out/payload"
ddCmd="dd if='$out/payload' of='$out/payload.copy' bs=1M conv=fsync status=none"
hyperfine --style basic --runs "$runs" --prepare "rm -f '$out/payload.copy' '$out'/kestrun/dict.*; sync" \
  --export-json "$out/dd.json" -n "dd conv=fsync" "$(timed dd "$ddCmd")"
rm -f "$out/payload" "$out/payload.copy"

# --- the table ------------------------------------------------------------------------------------
python3 - "$out" "$sourceBytes" <<'EOF'
import json, re, sys
out, source_bytes = sys.argv[1], int(sys.argv[2])
medians = {}
for part in ("fast", "slow", "dd"):
    for result in json.load(open(f"{out}/{part}.json"))["results"]:
        medians[result["command"]] = result["median"]

def peak_mb(name):
    try:
        text = open(f"{out}/rss/{name}").read()
    except OSError:
        return float("nan")
    values = [int(v) for v in re.findall(r"Maximum resident set size \(kbytes\): (\d+)", text)]
    return max(values) / 1024 if values else float("nan")

rows = [(label, rss) for label, rss in
        [("kestrun", "kestrun"), ("kestrun x4", "kestrun4"), ("awk|sort", "awk-sort"),
         ("dictfmt", "dictfmt"), ("tabfile", "tabfile"), ("pyglossary", "pyglossary"), ("cat", "cat"),
         ("dd conv=fsync", "dd")]
        if label in medians]
k = medians["kestrun"]
source_mb = source_bytes / 1e6
print()
print(f"End to end, {source_mb:.1f} MB source (median of the runs; x Kestrun = tool time / Kestrun time)")
print("| tool | median s | x Kestrun | peak RSS MiB |")
print("|---|---:|---:|---:|")
for label, rss in rows:
    t = medians[label]
    print(f"| {label} | {t:.3f} | {t / k:.2f} | {peak_mb(rss):.1f} |")

print()
print("Every word a key (x Kestrun = tool time / time of Kestrun words)")
print("| tool | median s | x Kestrun | peak RSS MiB |")
print("|---|---:|---:|---:|")
w = medians["kestrun words"]
for label, rss in [("kestrun words", "words"), ("kestrun words x4", "words4"), ("awk|sort words", "awk-words")]:
    t = medians[label]
    print(f"| {label} | {t:.3f} | {t / w:.2f} | {peak_mb(rss):.1f} |")

print()
print("readNext alone (memory-mapped) vs the awk paragraph split")
print("| command | median s | MB/s | x awk split |")
print("|---|---:|---:|---:|")
split = medians["awk split"]
for label, rss in [("awk split", "awk-split"), ("awk split (count)", "awk-count"),
                   ("readNext RECORD_PARAGRAPH", "read-paragraph"),
                   ("readNext RECORD_PARAGRAPH_INDENT", "read-indent"),
                   ("readNext RECORD_PARAGRAPH_NON_INDENT", "read-nonindent"),
                   ("readNext RECORD_PARAGRAPH_CAPITAL", "read-capital")]:
    t = medians[label]
    print(f"| {label} | {t:.3f} | {source_mb / t:.0f} | {split / t:.2f} |")

print()
rss = peak_mb("kestrun")
checks = [
    ("Kestrun no slower than awk|sort", k <= medians["awk|sort"], f"{k / medians['awk|sort']:.2f}"),
    ("Kestrun within 1.5x of dd conv=fsync writing the same bytes",
     k <= 1.5 * medians["dd conv=fsync"], f"{k / medians['dd conv=fsync']:.2f}"),
    ("Kestrun every word a key at most half the time of awk|sort -S 256M",
     w <= 0.5 * medians["awk|sort words"], f"{w / medians['awk|sort words']:.2f}"),
    ("readNext paragraph layouts at least 3x the awk split",
     all(split >= 3 * medians[l] for l in medians if l.startswith("readNext")),
     ", ".join(f"{split / medians[l]:.2f}" for l in medians if l.startswith("readNext"))),
    ("Kestrun peak RSS at most source + 64 MB", rss <= source_bytes / 2**20 + 64,
     f"{rss:.0f} MiB vs {source_bytes / 2**20 + 64:.0f} MiB"),
]
if "dictfmt" in medians:
    checks.append(("Kestrun at least 5x faster than dictfmt", medians["dictfmt"] >= 5 * k,
                   f"{medians['dictfmt'] / k:.1f}x"))
# The key budget's bound: 320 MB plus twice the largest record (the generated ones are small).
for label, name in [("kestrun", "kestrun"), ("kestrun x4", "kestrun4"), ("kestrun words", "words"),
                    ("kestrun words x4", "words4")]:
    m = peak_mb(name)
    checks.append((f"{label} peak RSS within 320 MB", m * 2**20 <= 320e6, f"{m:.0f} MiB"))
for what, ok, figure in checks:
    print(f"{'PASS' if ok else 'FAIL'}  {what}: {figure}")
EOF
