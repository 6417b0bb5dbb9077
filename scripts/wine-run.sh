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
# QZ_WINE names another loader of the same installation (wine64 for a 64-bit program
# that the wine wrapper would hand to start.exe).
exec "${QZ_WINE:-wine}" "$@"
