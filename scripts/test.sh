#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite of both flavours under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# Each flavour's suites in its own tree (scripts/flavours.sh), one flavour after the other.
. scripts/flavours.sh
status=0
for flavour in $(qz_flavours); do
  echo "test: the $flavour flavour ($(qz_build_dir "$flavour")/)"
  (cd "$(qz_build_dir "$flavour")" && ctest --output-on-failure -j "$(nproc)") || status=1
done
exit $status
