#!/usr/bin/env bash
# Fails when a module imports anything but Windows system DLLs (and the DLLs named with
# --also, e.g. the framework module that provider modules build on).
#
# Usage: check-imports.sh [--also NAME.dll]... MODULE...
# QZ_OBJDUMP: the objdump of the modules' flavour (default: the 32-bit one).
set -euo pipefail
allowed='kernel32|advapi32|ole32|oleaut32|shlwapi|user32|msvcrt|shell32|ntdll'
while [ $# -gt 0 ] && [ "$1" = --also ]; do
  allowed="$allowed|${2,,}"
  allowed=${allowed%.dll}
  shift 2
done
[ $# -gt 0 ] || { echo "usage: $0 [--also NAME.dll]... MODULE..." >&2; exit 2; }
status=0
for module in "$@"; do
  found=0
  while read -r name; do
    found=1
    if ! [[ ${name,,} =~ ^($allowed)\.dll$ ]]; then
      echo "unexpected import of $(basename "$module"): $name"
      status=1
    fi
  done < <("${QZ_OBJDUMP:-i686-w64-mingw32-objdump}" -p "$module" | sed -n 's/^\s*DLL Name: //p')
  if [ $found -eq 0 ]; then
    echo "no import table read from $module"
    status=1
  fi
done
[ $status -eq 0 ] && echo "imports of $*: allowed DLLs only"
exit $status
