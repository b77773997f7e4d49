#!/usr/bin/env bash
# Compiles the host interface header for a 32-bit x86 target, so that its static assertions
# prove the 12-byte TParamList and the 24-byte TRecord layouts that 32-bit hosts rely on.
# Needs g++ with multilib support (Debian: g++-multilib).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=$(mktemp --suffix=.cpp)
trap 'rm -f "$probe"' EXIT
cat >"$probe" <<'CPP'
#include "HostInterface.h"
static_assert(sizeof(void*) == 4, "compiled for a 32-bit target");
int main() { return 0; }
CPP
g++ -m32 -std=c++20 -fsyntax-only -I"$root/common" "$probe"
echo "host interface layouts: 32-bit check passed (TParamList 12 bytes, TRecord 24 bytes)"
