#!/usr/bin/env bash
# Runs a Windows program in a Wine prefix: $QZ_WINEPREFIX, else $WINEPREFIX.
# An existing prefix is used as it is, 32-bit or 64-bit (Wine refuses a WINEARCH that
# differs from the prefix's own). A prefix that does not exist yet is created first, as a
# 32-bit one unless QZ_WINEARCH (or WINEARCH) names another architecture: the test suites'
# own prefixes are made that way, as they boot faster and have one registry view.
set -euo pipefail
prefix=${QZ_WINEPREFIX:-${WINEPREFIX:-}}
if [ -z "$prefix" ]; then
  echo "wine-run: set QZ_WINEPREFIX (or WINEPREFIX) to the Wine prefix to run in" >&2
  exit 2
fi
export WINEPREFIX=$prefix WINEDEBUG=${QZ_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      WINEARCH=${QZ_WINEARCH:-${WINEARCH:-win32}} wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
unset WINEARCH
# QZ_WINE names another loader of the same installation (wine64 for a 64-bit program
# that the wine wrapper would hand to start.exe).
exec "${QZ_WINE:-wine}" "$@"
