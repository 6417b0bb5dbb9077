#!/usr/bin/env bash
# Fails when a module imports anything but Windows system DLLs.
set -euo pipefail
module=$1
allowed='^(kernel32|advapi32|ole32|oleaut32|shlwapi|user32|msvcrt|crypt32|shell32|ntdll)\.dll$'
status=0
while read -r name; do
  if ! [[ ${name,,} =~ $allowed ]]; then
    echo "unexpected import: $name"
    status=1
  fi
done < <(i686-w64-mingw32-objdump -p "$module" | sed -n 's/^\s*DLL Name: //p')
[ $status -eq 0 ] && echo "imports of $(basename "$module"): system DLLs only"
exit $status
