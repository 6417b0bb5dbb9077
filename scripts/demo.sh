#!/usr/bin/env bash
# Installs what is missing, builds, and shows the framework at work in a demo Wine prefix:
# the module registers itself with Wine's own regsvr32, and qz lists the component
# registry as the framework sees it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
build=${QZ_BUILD_DIR:-build}
export QZ_WINEPREFIX=$PWD/$build/demo-prefix
run() { scripts/wine-run.sh "$@"; }

bin=$(cd "$build/bin" && pwd)
dos_path() { local p="Z:$1"; echo "${p//\//\\}"; }
run regsvr32 /s "$(dos_path "$bin/qzframework.dll")"
echo "== qz components"
run "$bin/qz.exe" components
echo
echo "== qz show {58409000-133C-11D6-B95B-B0E5FCA41674}"
run "$bin/qz.exe" show "{58409000-133C-11D6-B95B-B0E5FCA41674}"
