#!/usr/bin/env bash
# The comparison of bench/compare.sh on a real dictionary: one of Debian's FreeDict packages
# with Russian on one side, its articles rebuilt as a Windows-1251 source in Kestrun's layout
# (and in the forms the other tools read) by rebuild.py.
#
#   bench/freedict/run.sh [--package dict-freedict-eng-rus] [--repeat N] [--runs N]
#                         [--work DIR] [--build DIR]
#
# The package is installed with apt-get when it is missing (as root). --repeat writes the
# articles N times (default 1), for a source large enough to time; the other options go to
# compare.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

package=dict-freedict-eng-rus
repeat=1
work=/tmp/kestrun-freedict
passOn=()
while [ $# -gt 0 ]; do
  case "$1" in
    --package) package="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs|--slow-runs|--build) passOn+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

database="${package#dict-}"
index="/usr/share/dictd/$database.index"
if [ ! -r "$index" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$package"
  else
    echo "run.sh: $package is not installed: sudo apt-get install $package" >&2
    exit 1
  fi
fi
dict="/usr/share/dictd/$database.dict.dz"
[ -r "$dict" ] || dict="/usr/share/dictd/$database.dict"

data="$work/data-$database-x$repeat"
python3 "$here/rebuild.py" --index "$index" --dict "$dict" --out "$data" \
  --name "FreeDict $database" --repeat "$repeat"
exec bash "$here/../compare.sh" --data "$data" --work "$work" --name "FreeDict $database" \
  "${passOn[@]}"
