#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks the installed layout, then builds
# the client in tests/package/client against it with the same toolchain and runs it.
#
# Usage: check-package.sh <build dir> <source dir>    (QZ_WINEPREFIX: where the client runs)
set -euo pipefail
build=$1 source=$2
work=$build/package-test
rm -rf "$work"
cmake --install "$build" --prefix "$work/install" >/dev/null

status=0
for file in bin/qzframework.dll bin/qz.exe bin/qzprov_uninstall.dll bin/qzprov_installer.dll \
            include/qzframework.h include/qzbroker.h include/qzproviders.h lib/libqzframework.dll.a \
            lib/cmake/qzframework/qzframeworkConfig.cmake lib/cmake/qzframework/qzframeworkTargets.cmake; do
  if [ ! -f "$work/install/$file" ]; then
    echo "missing from the installed tree: $file"
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

# The installed tool runs with the installed module.
"$source/scripts/wine-run.sh" "$work/install/bin/qz.exe" help | grep -q "usage: qz <command>"

cmake -S "$source/tests/package/client" -B "$work/client" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-i686.cmake" -DCMAKE_PREFIX_PATH="$work/install" >/dev/null
cmake --build "$work/client" >/dev/null
"$source/scripts/wine-run.sh" "$work/client/client.exe"
