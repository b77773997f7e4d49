# Shared by the benchmark scripts: sourced, with `repo` set to the repository's root.

# buildTree SCRIPT DIR: the absolute path of the Release build tree to time, DIR when given,
# else build-perf or build beside the sources, whichever holds bin/Kestrun; ends the script
# with a message when there is none.
buildTree() {
  local script="$1" build="$2" candidate
  if [ -z "$build" ]; then
    for candidate in "$repo/build-perf" "$repo/build"; do
      if [ -x "$candidate/bin/Kestrun" ]; then build="$candidate"; break; fi
    done
  fi
  [ -n "$build" ] || { echo "$script: no build tree with bin/Kestrun; build one with cmake -DCMAKE_BUILD_TYPE=Release" >&2; exit 1; }
  (cd "$build" && pwd) || exit 1
}
