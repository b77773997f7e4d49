#!/bin/bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# apt-get update runs only when something has to be installed.
set -euo pipefail

# The one list of packages the project needs (Debian 12).
PACKAGES=(
  build-essential cmake pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev libsqlite3-dev sqlite3 zlib1g-dev
  sdcv dictd dict dictfmt dictzip dict-jargon dict-freedict-eng-rus
  enca uchardet hyperfine
  dict-freedict-deu-eng dict-freedict-pol-eng dict-freedict-ell-eng dict-freedict-tur-eng
  dict-freedict-mkd-bul
  g++-multilib clang libclang-rt-14-dev
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
