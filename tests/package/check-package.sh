#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks the installed layout, then builds
# the client in tests/package/client against it with the same toolchain and runs it, and
# builds the client the README shows, taken out of README.md, exactly as the README says:
# with the installed toolchain file, installed into the package's bin/, run there against
# the registered modules in a Wine prefix of its own.
#
# Usage: check-package.sh <build dir> <source dir>    (QZ_WINEPREFIX: where the package client runs;
#        QZ_PACKAGE_WINEPREFIX: where the README's runs; QZ_FLAVOUR: x86, the default, or x64,
#        the build tree's flavour)
set -euo pipefail
build=$1 source=$2
case ${QZ_FLAVOUR:-x86} in
  x86) bin=bin lib=lib targets=lib/cmake/qzframework toolchain=mingw-i686.cmake ;;
  x64) bin=bin/x64 lib=lib/x64 targets=lib/cmake/qzframework/x64 toolchain=mingw-x86_64.cmake ;;
  *) echo "check-package: QZ_FLAVOUR is x86 or x64" >&2; exit 2 ;;
esac
work=$build/package-test
# The shipped providers, from the build's own list.
providers=$(sed 's/\.dll$//' "$build/shipped-providers.txt")
[ -n "$providers" ] || { echo "check-package: $build/shipped-providers.txt lists no provider"; exit 1; }
rm -rf "$work"
cmake --install "$build" --prefix "$work/install" >/dev/null

status=0
for file in $bin/qzframework.dll $bin/qz.exe $(printf "$bin/%s.dll " $providers) \
            include/qzframework.h include/qzbroker.h include/qzproviders.h $lib/libqzframework.dll.a \
            $lib/qzframework.lib lib/cmake/qzframework/qzframeworkConfig.cmake $targets/qzframeworkTargets.cmake \
            lib/cmake/qzframework/$toolchain; do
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

# The README's client: every block that follows a "<!-- package-client: FILE -->" line.
readme=$work/readme-client
mkdir -p "$readme"
awk -v dir="$readme" '
  /^<!-- package-client: .* -->$/ { file = $3; want = 1; next }
  want && /^```/ { if (inside) { inside = 0; want = 0; close(dir "/" file) } else inside = 1; next }
  inside { print > (dir "/" file) }' "$source/README.md"
for file in CMakeLists.txt products.cpp; do
  [ -s "$readme/$file" ] || { echo "README.md has no package-client block $file"; exit 1; }
done
cmake -S "$readme" -B "$readme/build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$work/install/lib/cmake/qzframework/$toolchain" \
      -DCMAKE_PREFIX_PATH="$work/install" >/dev/null
cmake --build "$readme/build" >/dev/null
cmake --install "$readme/build" --prefix "$work/install" >/dev/null
imports=$(${QZ_OBJDUMP:-i686-w64-mingw32-objdump} -p "$work/install/$bin/products.exe" | awk '/DLL Name:/ { print tolower($3) }')
for dll in $imports; do
  case $dll in
    qzframework.dll|kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ole32.dll) ;;
    *) echo "the README's client imports $dll, which is not shipped"; exit 1 ;;
  esac
done

export QZ_WINEPREFIX=${QZ_PACKAGE_WINEPREFIX:-$build/wineprefix-package} LC_ALL=C.UTF-8
run() { "$source/scripts/wine-run.sh" "$@"; }
winbin="Z:${work//\//\\}\\install\\${bin//\//\\}"
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QZ Package Client Test'
unregister() {
  for module in $providers qzframework; do run regsvr32 /u /s "$winbin\\$module.dll" || true; done
  run reg delete "$entry" /f >/dev/null 2>&1 || true
}
trap unregister EXIT
for module in qzframework $providers; do run regsvr32 /s "$winbin\\$module.dll"; done
run reg add "$entry" /v DisplayName /d "Ωmega Редактор 日本語" /f >/dev/null
run reg add "$entry" /v DisplayVersion /d "7.1" /f >/dev/null
run reg add "$entry" /v UninstallString /d "C:\\qz\\uninstall.exe" /f >/dev/null
listed=$(run "$work/install/$bin/products.exe" | tr -d "\r")
if ! printf '%s\n' "$listed" | grep -q "^Ωmega Редактор 日本語	7.1$"; then
  echo "the README's client did not list the test entry:"
  printf '%s\n' "$listed"
  exit 1
fi
echo "README client: built from README.md, started, and listed the registry's entry whole"
