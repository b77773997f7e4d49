#!/bin/bash
# Builds the project and runs its main job on the bundled example (examples/run.sh); while
# there is no example yet, shows Kestrun's usage.
#   scripts/run-example.sh [BUILD_DIR]
set -euo pipefail
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-$SOURCE_DIR/build}"

bash "$SOURCE_DIR/scripts/build.sh" "$BUILD_DIR"
if [ -f "$SOURCE_DIR/examples/run.sh" ]; then
  exec bash "$SOURCE_DIR/examples/run.sh" "$BUILD_DIR"
fi
exec "$BUILD_DIR/bin/Kestrun"
