#!/usr/bin/env python3
"""Rebuilds the articles of an installed dictd database (a Debian FreeDict package) as a
dictionary source in Kestrun's layout and in the forms the other tools of bench/compare.sh read.

    rebuild.py --index FILE.index --dict FILE.dict[.dz] --out DIR [--repeat N]

Writes into DIR, all holding the same articles in the order of the database:
  source.txt      Windows-1251, CR LF, a ";NAME=VALUE" header; each article a headword line in
                  column 0 and its lines indented by two spaces, a blank line after it
                  (RECORD_PARAGRAPH_NON_INDENT, the headword is the first line)
  source.lf       the same bytes with LF line ends
  source.dictfmt  UTF-8, headword in column 0, indented body (dictfmt -f)
  source.tab      UTF-8, headword TAB body with "\\n" escapes (tabfile, pyglossary)

One article is one (offset, length) of the database. Its first line is the headword with the
pronunciation after it ("Adam's apple /.../"): the headword line of the rebuilt article is that
line without the pronunciation, which becomes the first body line. Entries whose headword starts with "00database" are the database's own
information and are left out. Characters that Windows-1251 cannot hold (the IPA of the
pronunciations) become "?" in every form, so that all tools see the same text. --repeat N
writes the articles N times, for a larger source of the same dictionary.
"""
import argparse
import gzip
import os
import sys

BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def decode_number(text):
    value = 0
    for ch in text:
        value = value * 64 + BASE64.index(ch)
    return value


def read_articles(index_file, dict_file):
    opener = gzip.open if dict_file.endswith(".dz") else open
    with opener(dict_file, "rb") as f:
        data = f.read()
    seen = set()
    articles = []
    with open(index_file, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3 or fields[0].startswith("00database"):
                continue
            span = (decode_number(fields[1]), decode_number(fields[2]))
            if span in seen:
                continue
            seen.add(span)
            articles.append(span)
    articles.sort()  # the order of the database
    result = []
    for offset, length in articles:
        text = data[offset:offset + length].decode("utf-8", errors="replace")
        # Representable in Windows-1251, the same in every form.
        text = text.encode("cp1251", errors="replace").decode("cp1251")
        lines = [l.strip() for l in text.replace("\r", "").split("\n")]
        lines = [l for l in lines if l]
        if not lines:
            continue
        first = lines[0]
        cut = first.find(" /")
        if cut > 0 and first.endswith("/"):
            lines = [first[cut + 1:]] + lines[1:]
            first = first[:cut]
        else:
            lines = lines[1:]
        if first.strip() and lines:
            result.append((first.strip(), lines))
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--index", required=True)
    parser.add_argument("--dict", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--name", default="FreeDict dictionary")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()

    articles = read_articles(args.index, args.dict)
    if not articles:
        sys.exit("rebuild.py: no articles in " + args.index)
    os.makedirs(args.out, exist_ok=True)

    header = [";NAME=" + args.name, ";SOURCE=" + os.path.basename(args.dict),
              ";ENCODING=WINDOWS-1251", ""]
    paragraphs, dictfmt, tab = [], [], []
    for headword, lines in articles:
        paragraphs.append("\n".join([headword] + ["  " + l for l in lines]) + "\n")
        dictfmt.append(headword + "\n" + "".join("  " + l + "\n" for l in lines))
        body = "\\n".join(l.replace("\\", "\\\\").replace("\t", " ") for l in lines)
        tab.append(headword.replace("\t", " ") + "\t" + body + "\n")

    lf = "\n".join(header) + "\n".join(paragraphs * args.repeat)
    with open(os.path.join(args.out, "source.lf"), "wb") as f:
        f.write(lf.encode("cp1251"))
    with open(os.path.join(args.out, "source.txt"), "wb") as f:
        f.write(lf.replace("\n", "\r\n").encode("cp1251"))
    with open(os.path.join(args.out, "source.dictfmt"), "wb") as f:
        f.write("\n".join(dictfmt * args.repeat).encode("utf-8"))
    with open(os.path.join(args.out, "source.tab"), "wb") as f:
        f.write("".join(tab * args.repeat).encode("utf-8"))
    print(f"{len(articles)} articles x {args.repeat} -> {args.out}")


if __name__ == "__main__":
    main()
