#!/usr/bin/env bash
# Runs a Windows program in a private Wine prefix, creating the prefix on first use.
# The prefix is $QZ_WINEPREFIX, or "wineprefix" in the current build tree; it is 32-bit
# unless QZ_WINEARCH=win64 asks for a 64-bit one (which runs 32-bit programs too).
set -euo pipefail
prefix=${QZ_WINEPREFIX:-${WINEPREFIX:-}}
if [ -z "$prefix" ]; then
  echo "wine-run: set QZ_WINEPREFIX" >&2
  exit 2
fi
export WINEPREFIX=$prefix WINEARCH=${QZ_WINEARCH:-win32} WINEDEBUG=${QZ_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
