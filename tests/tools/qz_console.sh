#!/usr/bin/env bash
# qz on a terminal, in a user's ordinary Wine prefix: a 64-bit one, booted by plain
# wineboot as a user's own prefix is (a copy of the build tree's template), and then used
# through scripts/wine-run.sh. With the wide fixture provider registered (in the registry
# view of the flavour's own qz), qz runs under a pseudo-terminal (script -q), and a name
# beyond any ANSI code page must reach the terminal whole, a name's control characters
# only as their pictures.
#
# Usage: qz_console.sh <build dir> <source dir>
set -euo pipefail
build=$1 source=$2
export QZ_WINEPREFIX=${QZ_WINEPREFIX:-$build/wineprefix-console}
if [ ! -f "$QZ_WINEPREFIX/system.reg" ]; then
  # wine-run.sh copies the build tree's 64-bit template, itself booted by plain wineboot.
  QZ_WINEARCH=win64 "$source/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1
  WINEPREFIX="$QZ_WINEPREFIX" wineserver -w
fi
grep -q '^#arch=win64' "$QZ_WINEPREFIX/system.reg" || { echo "qz_console: the prefix is not a 64-bit one" >&2; exit 1; }
# The terminal's character set: Wine's console writes wide text in the Unix locale's.
export LC_ALL=C.UTF-8
run() { "$source/scripts/wine-run.sh" "$@"; }
windows_path() { local p="Z:$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; echo "${p//\//\\}"; }

clsid='{26240C51-2787-4171-B877-22E7348195E8}'
root='HKLM\SOFTWARE\Norvane\Component Installed'
# The registry view of the flavour's own qz: 32-bit for x86, 64-bit for x64.
view=/reg:32
[ "${QZ_FLAVOUR:-x86}" = x64 ] && view=/reg:64
run regsvr32 /s "$(windows_path "$build/bin/qzframework.dll")"
run reg add "$root\\$clsid" /ve /d "QZ Tool Wide" /f "$view" >/dev/null
run reg add "$root\\$clsid" /v File /d "$(windows_path "$build/bin/tool_prov_wide.dll")" /f "$view" >/dev/null
run reg add "$root\\Category\\CATEGORY_ProductIdentification_Unicode\\$clsid" /ve /d "QZ Tool Wide" /f "$view" \
  >/dev/null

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
# A name's control characters reach the terminal as their pictures, on the product's own
# row; the ESC sequence in it never reaches the terminal as one, nor its line feed as a line.
if ! grep -aq 'Line␊Break ␛\[31mRed␛\[0m␍Back *4\.0' "$screen"; then
  echo "qz_console: the row with control characters is not one row of their pictures" >&2
  status=1
fi
if grep -aq $'\e\\[31mRed' "$screen" || grep -aq '^Break' "$screen"; then
  echo "qz_console: a name's control character reached the terminal raw" >&2
  status=1
fi
[ $status -eq 0 ] || { cat -v "$screen" >&2; exit 1; }
echo "qz_console: the wide names reached the terminal, control characters as their pictures"
