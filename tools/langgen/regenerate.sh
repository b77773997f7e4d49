#!/bin/bash
# Regenerates every language file in data/languages with langgen, up to 8 at a time.
#   bash tools/langgen/regenerate.sh [BUILD_DIR] [LANGUAGE...]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
shift || true
langgen=$build/bin/langgen
languages=("$@")
if [ ${#languages[@]} -eq 0 ]; then mapfile -t languages < <("$langgen" --list); fi
printf '%s\n' "${languages[@]}" |
  xargs -P 8 -I{} sh -c '"$1" --language "$2" --output "$3/data/languages/$2.lng" 2> "$4/$2.langgen.log" || { cat "$4/$2.langgen.log"; exit 1; }' _ "$langgen" {} "$top" "${TMPDIR:-/tmp}"
