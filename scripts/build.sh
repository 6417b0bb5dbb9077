#!/usr/bin/env bash
# Installs what is missing and builds both flavours: x86 into build/ (or $QZ_BUILD_DIR),
# x64 into build-x64/ (see scripts/flavours.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/flavours.sh
for flavour in $(qz_flavours); do
  build=$(qz_build_dir "$flavour")
  if [ ! -f "$build/build.ninja" ]; then
    # The x64 tree's cross-flavour tests run the x86 tree's programs beside its own.
    peer=()
    [ "$flavour" = x64 ] && peer=(-DQZ_PEER_BUILD_DIR="$PWD/$(qz_build_dir x86)")
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(qz_toolchain "$flavour")" -DCMAKE_BUILD_TYPE=Release \
          "${peer[@]}" >/dev/null
  fi
  cmake --build "$build"
done
