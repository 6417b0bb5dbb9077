#!/usr/bin/env bash
# Makes qzframework.lib, the import library for clients built with the Microsoft
# toolchain, from the Microsoft-decorated aliases at the end of the module-definition file.
#   msvc-implib.sh MODULE.def OUT.lib [LLVM-DLLTOOL [MACHINE]]     (MACHINE: i386 or i386:x86-64)
set -euo pipefail
def=$1
lib=$2
dlltool=${3:-llvm-dlltool}
machine=${4:-i386}
aliases=${lib%.lib}-msvc.def

# "    ?Name@@...=internal @N" becomes "    ?Name@@... @N": the client binds to the name, with
# the ordinal as the loader's hint.
{
  echo "LIBRARY qzframework.dll"
  echo "EXPORTS"
  sed -n '/^; Microsoft-decorated aliases/,$p' "$def" | sed -n 's/^    \([^=; ]*\)=[^ ]* \(@[0-9]*\)$/    \1 \2/p'
} >"$aliases"
count=$(grep -c '^    ' "$aliases" || true)
if [ "$count" -eq 0 ]; then
  echo "msvc-implib: no Microsoft-decorated aliases in $def" >&2
  exit 1
fi
rm -f "$lib"
"$dlltool" -m "$machine" -d "$aliases" -l "$lib" -D qzframework.dll
