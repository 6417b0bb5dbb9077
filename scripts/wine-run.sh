#!/usr/bin/env bash
# Runs a Windows program in a Wine prefix: $QZ_WINEPREFIX, else $WINEPREFIX.
# An existing prefix is used as it is, 32-bit or 64-bit (Wine refuses a WINEARCH that
# differs from the prefix's own). A prefix that does not exist yet is created first, as a
# 32-bit one unless QZ_WINEARCH (or WINEARCH) names another architecture: the test suites'
# own prefixes are made that way, as they boot faster and have one registry view. A prefix
# beside a build tree's `wine-templates` folder is copied from a template (wine-prefix.sh).
set -euo pipefail
. "$(dirname "$0")/wine-prefix.sh"
prefix=${QZ_WINEPREFIX:-${WINEPREFIX:-}}
if [ -z "$prefix" ]; then
  echo "wine-run: set QZ_WINEPREFIX (or WINEPREFIX) to the Wine prefix to run in" >&2
  exit 2
fi
# test.sh marks a prefix whose server was lost during its run: nothing more runs there.
if [ -f "$prefix.server-lost" ]; then
  echo "wine-run: not started: $(cat "$prefix.server-lost") in $prefix during this test run" >&2
  exit 125
fi
export WINEPREFIX=$prefix WINEDEBUG=${QZ_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      arch=${QZ_WINEARCH:-${WINEARCH:-win32}}
      if qz_prefix_has_template "$prefix"; then
        qz_make_prefix_from_template "$prefix" "$arch"
      else
        WINEARCH=$arch wineboot -i >/dev/null 2>&1
        wineserver -w
      fi
    fi
  ) 9>"$prefix.lock"
fi
unset WINEARCH

# A program the loader cannot start for want of a module ends with 53, the low byte of
# Wine's STATUS_DLL_NOT_FOUND (c0000135), and says nothing under WINEDEBUG=-all. Say it, and
# name the module where the program's import table shows one that is nowhere to be found:
# not beside the program, not in the prefix's system folders, not among Wine's own.
report_missing_module() {
  local program=$1 name dir found
  echo "wine-run: ${program:-the program} ended with status 53, Wine's status for a module it needs that cannot be found (c0000135)" >&2
  [ -f "$program" ] && command -v objdump >/dev/null || return 0
  dir=$(dirname "$program")
  local wine_dlls=("$(dirname "$(readlink -f "$(command -v wine)")")"/../lib*/wine/*-windows /usr/lib/*/wine/*-windows)
  for name in $(objdump -p "$program" 2>/dev/null | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    found=$(find "$dir" "$prefix/drive_c/windows/system32" "$prefix/drive_c/windows/syswow64" "${wine_dlls[@]}" \
              -maxdepth 1 -iname "$name" -print -quit 2>/dev/null || true)
    [ -n "$found" ] || echo "wine-run: $name is missing: $(basename "$program") imports it, and it is neither beside it nor a system module" >&2
  done
}

# QZ_WINE names another loader of the same installation (wine64 for a 64-bit program
# that the wine wrapper would hand to start.exe).
status=0
"${QZ_WINE:-wine}" "$@" || status=$?
[ "$status" -ne 53 ] || report_missing_module "${1:-}"
exit "$status"
