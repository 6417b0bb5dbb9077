#!/usr/bin/env bash
# Runs a test program from a copy whose full Windows path is longer than a path buffer
# holds (MAX_PATH), with the module it imports beside it. Wine starts such a program from
# the command line, but not through CreateProcess, so the copy is made and started here.
#
#   scripts/run-from-long-path.sh PROGRAM [ARGUMENTS...]
#
# The program finds the directory it was built in (its fixtures) in QZ_FIXTURE_DIRECTORY,
# a Windows path, and QZ_EXPECT_LONG_EXECUTABLE_PATH tells it that its path must be long.
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
built=$(dirname "$program")
# Two directory names of 120 characters each, well inside a name's limit of 255.
long=$built/long-executable-path/$(printf 'd%.0s' {1..120})/$(printf 'e%.0s' {1..120})
rm -rf "$built/long-executable-path"
mkdir -p "$long"
cp "$program" "$built/qzframework.dll" "$long/"
# Wine's drive Z: is the root of the file system.
export QZ_FIXTURE_DIRECTORY="Z:${built//\//\\}"
export QZ_EXPECT_LONG_EXECUTABLE_PATH=1
# The wine wrapper hands a 64-bit program to start.exe, which cannot start it from such a
# path; Wine's 64-bit loader itself can.
pe_magic() {
  local header
  header=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((header + 24)) -N2 "$1" | tr -d ' '
}
if [ "$(pe_magic "$program")" = 020b ]; then
  QZ_WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
  export QZ_WINE
fi
status=0
"$(dirname "$0")/wine-run.sh" "$long/$(basename "$program")" "$@" || status=$?
rm -rf "$built/long-executable-path"
exit $status
