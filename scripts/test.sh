#!/bin/bash
# Builds the project and runs every test through ctest.
#   scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
# e.g. scripts/test.sh build-asan -DSANITIZE=ON for the sanitizer run. JOBS (default: the
# number of processors) sets the parallel build and test jobs.
set -euo pipefail
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-$SOURCE_DIR/build}"
shift || true

bash "$SOURCE_DIR/scripts/build.sh" "$BUILD_DIR" "$@"
cd "$BUILD_DIR"
ctest --output-on-failure -j"${JOBS:-$(nproc)}"
