#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd "${QZ_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)"
