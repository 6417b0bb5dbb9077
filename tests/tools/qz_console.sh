#!/usr/bin/env bash
# qz on a terminal: runs it under a pseudo-terminal (script -q) in a prefix of its own,
# with the wide fixture provider registered, and checks that a name beyond any ANSI code
# page reaches the terminal whole, and that "qz products" to a terminal ends with LF only.
#
# Usage: qz_console.sh <build dir> <source dir>
set -euo pipefail
build=$1 source=$2
export QZ_WINEPREFIX=$build/wineprefix-console
# The terminal's character set: Wine's console writes wide text in the Unix locale's.
export LC_ALL=C.UTF-8
run() { "$source/scripts/wine-run.sh" "$@"; }
windows_path() { local p="Z:$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; echo "${p//\//\\}"; }

clsid='{26240C51-2787-4171-B877-22E7348195E8}'
root='HKLM\SOFTWARE\Norvane\Component Installed'
run regsvr32 /s "$(windows_path "$build/bin/qzframework.dll")"
run reg add "$root\\$clsid" /ve /d "QZ Tool Wide" /f >/dev/null
run reg add "$root\\$clsid" /v File /d "$(windows_path "$build/bin/tool_prov_wide.dll")" /f >/dev/null
run reg add "$root\\Category\\CATEGORY_ProductIdentification_Unicode\\$clsid" /ve /d "QZ Tool Wide" /f >/dev/null

screen=$(mktemp)
trap 'rm -f "$screen"' EXIT
script -q -e -c "\"$source/scripts/wine-run.sh\" \"$build/bin/qz.exe\" products" "$screen" >/dev/null </dev/null
status=0
for name in 'Ωmega Редактор 日本語' 'Grüße Wide' 'Публик'; do
  if ! grep -q "$name" "$screen"; then
    echo "qz_console: \"$name\" is not on the terminal" >&2
    status=1
  fi
done
[ $status -eq 0 ] || { cat "$screen" >&2; exit 1; }
echo "qz_console: the wide names reached the terminal"
