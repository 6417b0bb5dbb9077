#!/usr/bin/env bash
# Modules that are not there, told apart: run through scripts/wine-run.sh, a copy of qz.exe
# without qzframework.dll beside it must be said to miss that module (Wine's loader alone
# says nothing under WINEDEBUG=-all), and the Windows Installer provider, whose module is
# there, must be said to have failed while it ran when msi.dll cannot be loaded (switched
# off for the run), never to be missing. In the console test's prefix, one at a time.
#
# Usage: qz_modules.sh <build dir> <source dir>
set -euo pipefail
build=$1 source=$2
export QZ_WINEPREFIX=${QZ_WINEPREFIX:-$build/wineprefix-console}
run() { "$source/scripts/wine-run.sh" "$@"; }
windows_path() { local p="Z:$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; echo "${p//\//\\}"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "qz_modules: $1" >&2; cat "$work/err" >&2; status=1; }

cp "$build/bin/qz.exe" "$work/"
code=0
run "$work/qz.exe" help >/dev/null 2>"$work/err" || code=$?
[ $code -eq 53 ] || fail "a qz without its module ended with $code, not Wine's 53"
grep -q "wine-run: qzframework.dll is missing: qz.exe imports it" "$work/err" || fail "the missing module is not named"

run regsvr32 /s "$(windows_path "$build/bin/qzframework.dll")"
run regsvr32 /s "$(windows_path "$build/bin/qzprov_installer.dll")"
code=0
WINEDLLOVERRIDES=msi=d run "$build/bin/qz.exe" products --provider '{E16941C2-0CF8-4F83-9D71-18158D805406}' \
  >/dev/null 2>"$work/err" || code=$?
[ $code -eq 4 ] || fail "the installer provider without msi.dll ended with $code, not 4 (no provider could be asked)"
grep -q 'provider Windows Installer {E16941C2-0CF8-4F83-9D71-18158D805406} failed while it ran: .*(0x80070485)' \
  "$work/err" || fail "the installer provider's failure is not told as one while it ran"
! grep -qE 'missing|does not exist' "$work/err" || fail "the installer provider, whose module is there, is called missing"
[ $status -eq 0 ] && echo "qz_modules: a missing module and a failing provider are told apart"
exit $status
