#!/usr/bin/env bash
# The README's jq filter on qz's JSON, run as the README prints it, on a real listing: it
# finds a product by a part of its name, and a product whose name is null (the installer
# provider may give none) does not end it with an error, where the plain ".name | test"
# does. In the console test's prefix, with the shipped providers registered and an
# uninstall entry of its own.
#
# Usage: qz_readme_jq.sh <build dir> <source dir>
set -euo pipefail
build=$1 source=$2
export QZ_WINEPREFIX=${QZ_WINEPREFIX:-$build/wineprefix-console}
export LC_ALL=C.UTF-8
run() { "$source/scripts/wine-run.sh" "$@"; }
windows_path() { local p="Z:$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; echo "${p//\//\\}"; }
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QZ Jq Notes'
work=$(mktemp -d)
trap 'run reg delete "$entry" /f >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
status=0
fail() { echo "qz_readme_jq: $1" >&2; status=1; }

for module in qzframework.dll qzprov_uninstall.dll qzprov_installer.dll; do
  run regsvr32 /s "$(windows_path "$build/bin/$module")"
done
run reg add "$entry" /v DisplayName /d 'Café Zürich Notes' /f >/dev/null
run reg add "$entry" /v UninstallString /d 'C:\QZ Jq Notes\uninstall.exe' /f >/dev/null

# The README's command, from "$ qz products --json | jq" on.
line=$(grep -m1 '^    \$ qz products --json | jq ' "$source/README.md") || { echo "qz_readme_jq: the README has no jq example" >&2; exit 1; }
filter=${line#*| }
run "$build/bin/qz.exe" products --json >"$work/listing.json"
jq '. + [{"name": null, "version": "1.0"}]' "$work/listing.json" >"$work/with-null.json"

found=$(eval "$filter" <"$work/with-null.json") || fail "the README's filter failed on a null name"
[ "$found" = 'Café Zürich Notes' ] || fail "the README's filter found \"$found\", not the entry alone"
! jq -r '.[] | select(.name | test("café"; "i")) | .name' "$work/with-null.json" >/dev/null 2>&1 ||
  fail "the listing holds no null name: the plain filter did not fail on it"
[ $status -eq 0 ] && echo "qz_readme_jq: the README's jq filter finds a name and passes over a null one"
exit $status
