#!/bin/bash
# Configures and builds the project.
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
# BUILD_DIR defaults to build/ in the source tree. Installs missing Debian packages first.
# JOBS (default: the number of processors) sets the parallel build jobs.
set -euo pipefail
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-$SOURCE_DIR/build}"
shift || true

bash "$SOURCE_DIR/scripts/deps.sh"
cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" "$@"
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
