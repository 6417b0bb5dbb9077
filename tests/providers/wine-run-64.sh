#!/usr/bin/env bash
# Runs a Windows program in the providers suite's prefix, a 64-bit one (made without
# WINEARCH), where a 32-bit process sees both registry views; creates it on first use.
set -euo pipefail
prefix=${QZ_WINEPREFIX:?set QZ_WINEPREFIX}
unset WINEARCH
export WINEPREFIX=$prefix WINEDEBUG=${QZ_WINEDEBUG:--all}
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
