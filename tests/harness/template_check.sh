#!/usr/bin/env bash
# The check of the test prefixes' templates can fail: on a small template made here (no
# Wine), each write through a copy's hard link makes qz_verify_templates fail and name the
# file, a same-size write with its time set back included; what a copy owns does not.
#
# Usage: template_check.sh <source dir>
set -euo pipefail
source=$1
. "$source/scripts/wine-prefix.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "template_check: FAILED: $*" >&2; failures=$((failures + 1)); }

# A template of two linked files and one owned file, with its manifest, and a copy of it.
make_template() {
  rm -rf "$work/wine-templates" "$work/prefix"
  local template=$work/wine-templates/win32
  mkdir -p "$template/drive_c/windows/system32" "$template/drive_c/windows/Fonts"
  printf 'MZ kernel32 of the template' >"$template/drive_c/windows/system32/kernel32.dll"
  printf 'a font' >"$template/drive_c/windows/Fonts/font.ttf"
  printf 'WINE REGISTRY' >"$template/system.reg"
  touch -d '2024-01-01 00:00:00' "$template/drive_c/windows/system32/kernel32.dll"
  qz_template_manifest "$template" >"$template/.qz-manifest"
  qz_copy_template "$template" "$work/prefix"
}

kernel32=drive_c/windows/system32/kernel32.dll
font=drive_c/windows/Fonts/font.ttf
# What each case does to the copy.
nothing() { :; }
same_size_time_set_back() {
  printf 'MZ kernel32 of the intruder' | dd of="$prefix/$kernel32" conv=notrunc status=none
  touch -d '2024-01-01 00:00:00' "$prefix/$kernel32"
}
longer() { printf ' and more' >>"$prefix/$kernel32"; }
time_alone() { touch "$prefix/$font"; }
owned_file() { printf 'WINE REGISTRY 2' >"$prefix/system.reg"; }
# name|change|the check's outcome|the file it must name
cases=(
  "nothing changed|nothing|pass|"
  "a same-size write with its time set back|same_size_time_set_back|fail|$kernel32"
  "a longer write|longer|fail|$kernel32"
  "the time changed alone|time_alone|fail|$font"
  "a file the copy owns rewritten|owned_file|pass|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name change expected file <<<"$entry"
  make_template
  prefix=$work/prefix
  "$change"
  [ "$(stat -c %i "$prefix/$kernel32")" = "$(stat -c %i "$work/wine-templates/win32/$kernel32")" ] ||
    fail "$name: the copy's kernel32.dll is no link to the template's"
  if qz_verify_templates "$work/wine-templates" 2>"$work/said"; then outcome=pass; else outcome=fail; fi
  [ "$outcome" = "$expected" ] || fail "$name: the check should $expected, it did $outcome: $(cat "$work/said")"
  [ -z "$file" ] || grep -qF "$file" "$work/said" || fail "$name: the check did not name $file: $(cat "$work/said")"
done

if [ "$failures" -ne 0 ]; then echo "template_check: $failures failed" >&2; exit 1; fi
echo "template_check: ${#cases[@]} cases; every write through a link fails the check"
