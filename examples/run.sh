#!/bin/sh
# Builds the system if needed, indexes the bundled example in all four formats and looks a
# word up in the StarDict result with sdcv.
#   examples/run.sh [WORD]        (default word: дом)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
word=${1:-дом}
cd "$root"
if [ ! -x build/bin/Kestrun ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j8
fi
build/bin/Kestrun -f examples/sample.xml
# sdcv prints in the console's code page; the result is UTF-8.
LC_ALL=C.UTF-8 sdcv -x -2 examples/out/stardict -n -e "$word"
