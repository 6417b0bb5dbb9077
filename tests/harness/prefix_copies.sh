#!/usr/bin/env bash
# The test prefixes are copies of one template whose program files are hard links: a copy
# shares those files, and what a program in one prefix writes (the registry, new files,
# the files Wine writes in place) reaches neither the template nor another copy.
#
# Usage: prefix_copies.sh <build dir> <source dir> <win32|win64>
set -euo pipefail
build=$1 source=$2 arch=$3
. "$source/scripts/wine-prefix.sh"
work=$(mktemp -d "$build/prefix-copies.XXXXXX")
cleanup() {
  for prefix in "$work"/a "$work"/b; do [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# Copies made from this tree's own templates.
ln -s "$(readlink -f "$build/wine-templates")" "$work/wine-templates"
template=$(readlink -f "$build/wine-templates")/$arch
failures=0
fail() { echo "prefix_copies: FAILED: $*" >&2; failures=$((failures + 1)); }
run() {  # run PREFIX PROGRAM ARGS...: in that prefix, output kept away from the test's
  local prefix=$1; shift
  QZ_WINEPREFIX=$prefix QZ_WINEARCH=$arch "$source/scripts/wine-run.sh" "$@" </dev/null >/dev/null 2>&1
}
inode() { stat -c %i "$1"; }

for prefix in "$work"/a "$work"/b; do run "$prefix" cmd /c exit; done
[ -f "$template/.qz-manifest" ] || fail "no template was made at $template"

# Shared: the program modules. Each copy's own: the registry and the server's folder.
system=drive_c/windows/system32
[ "$(inode "$work/a/$system/kernel32.dll")" = "$(inode "$template/$system/kernel32.dll")" ] ||
  fail "kernel32.dll of a copy is not the template's file"
for own in system.reg user.reg drive_c/windows/win.ini; do
  [ "$(inode "$work/a/$own")" != "$(inode "$template/$own")" ] || fail "$own of a copy is the template's file"
done
[ "$(cat "$work/a/wineserver" 2>/dev/null)" != "$(cat "$work/b/wineserver" 2>/dev/null)" ] ||
  fail "two copies name the same server folder"

# What a suite does to its prefix: registry values, a new file beside linked programs, an
# INI file Wine rewrites in place.
run "$work/a" reg add 'HKLM\Software\QZCopyProbe' /v Probe /d copy-a /f
run "$work/a" cmd /c 'echo probe> C:\windows\qzprobe.txt'
run "$work/a" cmd /c 'echo [QZCopyProbe]>> C:\windows\win.ini'
WINEPREFIX=$work/a wineserver -w
grep -q 'QZCopyProbe' "$work/a/system.reg" || fail "the registry write did not reach its own prefix"
[ -f "$work/a/drive_c/windows/qzprobe.txt" ] || fail "the new file did not reach its own prefix"
grep -q 'QZCopyProbe' "$work/a/drive_c/windows/win.ini" || fail "the INI write did not reach its own prefix"
for other in "$template" "$work/b"; do
  ! grep -q 'QZCopyProbe' "$other/system.reg" || fail "the registry write reached $other"
  [ ! -e "$other/drive_c/windows/qzprobe.txt" ] || fail "the new file reached $other"
  ! grep -q 'QZCopyProbe' "$other/drive_c/windows/win.ini" || fail "the INI write reached $other"
done
qz_verify_templates "$(readlink -f "$build/wine-templates")" || fail "the template's linked files changed"

if [ "$failures" -ne 0 ]; then echo "prefix_copies: $failures failed" >&2; exit 1; fi
echo "prefix_copies: a copy shares the template's modules and keeps its writes to itself"
