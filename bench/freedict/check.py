#!/usr/bin/env python3
"""Every installed FreeDict dictionary as a user would index it: its articles rebuilt as a
source (headword line, body lines indented by two spaces, a blank line after each), in UTF-8
or, with --code-pages, in each 8-bit code page of its language file in turn (the articles that
page cannot hold are left out), indexed by Kestrun with the language file of the dictionary's
first language, "autodetect" and no encoding into SQLite, StarDict and dictd with a source
report; then every article is looked up by its headword in the SQLite index, which finds it
only when the source was read in the right code page. A check on real data, not a test: the
FreeDict packages are kept for evaluation, nothing is learnt from them.

    check.py --kestrun build/bin/Kestrun [--code-pages] [--work DIR] [NAME ...]

NAME is a database such as freedict-deu-eng; without one, every freedict-* in /usr/share/dictd.
Prints a line a dictionary and code page: its articles, Kestrun's exit status, the articles
whose headword does not find them (a headword over 255 bytes is cut, so its article is found
by the cut key only) and the code page of Kestrun's summary line.
"""
import argparse
import codecs
import gzip
import os
import re
import sqlite3
import subprocess
import sys

BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
# The first language of a database name and its language file.
LANGUAGE_FILES = {
    "ces": "czech", "dan": "danish", "deu": "german", "ell": "greek", "eng": "russian",
    "fin": "finnish", "fra": "french", "hrv": "croatian", "hun": "hungarian", "ita": "italian",
    "mkd": "macedonian", "nld": "dutch", "pol": "polish", "por": "portuguese", "slk": "slovak",
    "slv": "slovenian", "spa": "spanish", "srp": "serbian", "swe": "swedish", "tur": "turkish"}
DICTD = "/usr/share/dictd"
# Python's names of the code pages of the language files, where it has them.
PYTHON_CODECS = {
    "WINDOWS-1250": "cp1250", "WINDOWS-1251": "cp1251", "WINDOWS-1252": "cp1252",
    "WINDOWS-1253": "cp1253", "WINDOWS-1254": "cp1254", "ISO-8859-1": "latin_1",
    "ISO-8859-2": "iso8859_2", "ISO-8859-5": "iso8859_5", "ISO-8859-7": "iso8859_7",
    "ISO-8859-9": "iso8859_9", "ISO-8859-15": "iso8859_15", "ISO-8859-16": "iso8859_16",
    "IBM437": "cp437", "IBM850": "cp850", "IBM852": "cp852", "IBM855": "cp855", "IBM857": "cp857",
    "IBM866": "cp866", "IBM869": "cp869", "CP1125": "cp1125", "KOI8-R": "koi8_r", "KOI8-U": "koi8_u",
    "MACINTOSH": "mac_roman", "MAC-CENTRALEUROPE": "mac_latin2", "MACCYRILLIC": "mac_cyrillic"}
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def number(text):
    value = 0
    for ch in text:
        value = value * 64 + BASE64.index(ch)
    return value


def articles_of(name):
    """(headword, body lines) of each article of the database, in its order."""
    data = gzip.open(f"{DICTD}/{name}.dict.dz").read()
    spans = set()
    with open(f"{DICTD}/{name}.index", encoding="utf-8") as index:
        for line in index:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 3 and not fields[0].startswith("00database"):
                spans.add((number(fields[1]), number(fields[2])))
    result = []
    for offset, length in sorted(spans):
        lines = [l.strip() for l in data[offset:offset + length].decode("utf-8", "replace").split("\n")]
        lines = [l for l in lines if l]
        if not lines:
            continue
        headword = lines[0]
        cut = headword.find(" /")  # the pronunciation after the headword
        if cut > 0:
            headword = headword[:cut]
        headword = " ".join(headword.split())
        if headword and headword[0] not in "#;":
            result.append((headword, ["  " + l for l in lines[1:]] or ["  -"]))
    return result


def maps_of(language_file):
    """The names of the symbol maps of a language file, in file order."""
    with open(language_file, "rb") as f:
        return [m.decode("ascii") for m in re.findall(rb"\[TABLE\]\r?\n([^\r\n]+)", f.read())]


def check(name, kestrun, work, code_page):
    language = LANGUAGE_FILES.get(name.split("-")[1])
    if language is None:
        print(f"{name}: no language file for it")
        return
    articles = articles_of(name)
    if code_page != "UTF-8":
        codec = codecs.lookup(PYTHON_CODECS[code_page]).name
        def holds(headword, body):
            try:
                (headword + "".join(body)).encode(codec)
                return True
            except UnicodeEncodeError:
                return False
        articles = [a for a in articles if holds(*a)]
    else:
        codec = "utf-8"
    directory = os.path.join(work, name, code_page)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "source.txt"), "w", encoding=codec, newline="\n") as source:
        for headword, body in articles:
            source.write(headword + "\n" + "\n".join(body) + "\n\n")
    with open(os.path.join(directory, "task.xml"), "w", encoding="utf-8") as script:
        script.write(f"""<script><task name="check">
  <source>
    <param name="SourceFile" value="source.txt"/>
    <param name="RecordType" value="RECORD_PARAGRAPH_NON_INDENT"/>
    <param name="LanguageFile" value="{REPO}/data/languages/{language}.lng"/>
    <param name="SymbolMap" value="autodetect"/>
  </source>
  <keys extractor="exKeyFirstLine">
    <param name="CaseSensitive" value="1"/><param name="MinWordLength" value="1"/>
  </keys>
  <index format="sqlite" file="out/dict.db"/>
  <index format="stardict" file="out/stardict/dict"/>
  <index format="dictd" file="out/dictd/dict" compress="no"/>
  <report file="out/report.txt"/>
</task></script>
""")
    run = subprocess.run([kestrun, "-f", "task.xml"], cwd=directory, capture_output=True, text=True)
    summary = next((l for l in run.stdout.splitlines() if l.startswith("Task ")), run.stderr.strip())
    missing = 0
    if run.returncode == 0:
        db = sqlite3.connect(os.path.join(directory, "out", "dict.db"))
        for headword, body in articles:
            article = headword + "\n" + "\n".join(body)
            rows = db.execute("SELECT a.body FROM keys k JOIN articles a ON a.id = k.article "
                              "WHERE k.key = ?", (headword,)).fetchall()
            if not any(article in (b or "") for (b,) in rows):
                missing += 1
    found = re.search(r"code page ([^,]+)", summary)
    print(f"{name} {code_page}: {len(articles)} articles, exit {run.returncode}, not found {missing}, "
          f"{found.group(0) if found else summary[:160]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kestrun", required=True)
    parser.add_argument("--work", default="/tmp/kestrun-freedict-check")
    parser.add_argument("--code-pages", action="store_true",
                        help="every 8-bit code page of the language file instead of UTF-8")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    names = args.names or sorted(f[:-6] for f in os.listdir(DICTD)
                                 if f.startswith("freedict-") and f.endswith(".index"))
    kestrun = os.path.abspath(args.kestrun)
    for name in names:
        language = LANGUAGE_FILES.get(name.split("-")[1])
        pages = ["UTF-8"]
        if args.code_pages and language:
            pages = [m for m in maps_of(f"{REPO}/data/languages/{language}.lng") if m in PYTHON_CODECS]
        for page in pages:
            check(name, kestrun, args.work, page)


if __name__ == "__main__":
    sys.exit(main())
