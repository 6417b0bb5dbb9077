#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks the installed layout, then builds
# the client in tests/package/client against it with the same toolchain and runs it.
#
# Usage: check-package.sh <build dir> <source dir>    (QZ_WINEPREFIX: where the client runs;
#        QZ_FLAVOUR: x86, the default, or x64, the build tree's flavour)
set -euo pipefail
build=$1 source=$2
case ${QZ_FLAVOUR:-x86} in
  x86) bin=bin lib=lib targets=lib/cmake/qzframework toolchain=mingw-i686.cmake ;;
  x64) bin=bin/x64 lib=lib/x64 targets=lib/cmake/qzframework/x64 toolchain=mingw-x86_64.cmake ;;
  *) echo "check-package: QZ_FLAVOUR is x86 or x64" >&2; exit 2 ;;
esac
work=$build/package-test
rm -rf "$work"
cmake --install "$build" --prefix "$work/install" >/dev/null

status=0
for file in $bin/qzframework.dll $bin/qz.exe $bin/qzprov_uninstall.dll $bin/qzprov_installer.dll \
            include/qzframework.h include/qzbroker.h include/qzproviders.h $lib/libqzframework.dll.a \
            $lib/qzframework.lib lib/cmake/qzframework/qzframeworkConfig.cmake $targets/qzframeworkTargets.cmake; do
  if [ ! -f "$work/install/$file" ]; then
    echo "missing from the installed tree: $file"
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

# The installed tool runs with the installed module.
"$source/scripts/wine-run.sh" "$work/install/$bin/qz.exe" help | grep -q "usage: qz <command>"

cmake -S "$source/tests/package/client" -B "$work/client" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain" -DCMAKE_PREFIX_PATH="$work/install" >/dev/null
cmake --build "$work/client" >/dev/null
"$source/scripts/wine-run.sh" "$work/client/client.exe"
