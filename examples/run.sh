#!/bin/sh
# Builds the system if needed, indexes the bundled example in all four formats and looks a
# word up in the StarDict result with sdcv.
#   examples/run.sh [WORD]        (default word: дом)
# BUILD_DIR names the build tree to use (default: build).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
word=${1:-дом}
cd "$root"
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ ! -x "$build/bin/Kestrun" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" -j"$(nproc)"
fi
# The source reader writes its log ("errors.log") into the working directory.
cd examples
"$build/bin/Kestrun" -f sample.xml
cd "$root"
# sdcv prints in the console's code page; the result is UTF-8.
LC_ALL=C.UTF-8 sdcv -x -2 examples/out/stardict -n -e "$word"
