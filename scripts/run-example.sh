#!/bin/bash
# Builds the project and runs its main job on the bundled example (examples/run.sh); while
# there is no example yet, shows Kestrun's usage.
#   scripts/run-example.sh [WORD]   (BUILD_DIR in the environment names the build tree)
set -euo pipefail
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$SOURCE_DIR/build}"

bash "$SOURCE_DIR/scripts/build.sh" "$BUILD_DIR"
if [ -f "$SOURCE_DIR/examples/run.sh" ]; then
  BUILD_DIR="$BUILD_DIR" exec bash "$SOURCE_DIR/examples/run.sh" "$@"
fi
exec "$BUILD_DIR/bin/Kestrun"
