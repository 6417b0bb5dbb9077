#!/usr/bin/env bash
# Installs the x86 and the x64 build trees into one prefix, checks that both flavours are
# laid out, builds the client in tests/package/client once with each toolchain against
# that prefix and runs both, then checks that a prefix holding one flavour refuses a
# consumer of the other with the reason.
#
# Usage: check-flavours.sh <x86 build dir> <x64 build dir> <source dir>
#        (QZ_WINEPREFIX: a 64-bit prefix, where both clients run)
set -euo pipefail
x86=$1 x64=$2 source=$3
work=$x64/package-flavours
rm -rf "$work"
cmake --install "$x86" --prefix "$work/both" >/dev/null
cmake --install "$x64" --prefix "$work/both" >/dev/null
cmake --install "$x64" --prefix "$work/x64-only" >/dev/null

# Each file's flavour, from its PE header as objdump reads it.
status=0
expect_format() {
  local file=$1 format=$2
  if [ ! -f "$work/both/$file" ]; then
    echo "missing from the installed tree: $file"
    status=1
  elif ! x86_64-w64-mingw32-objdump -f "$work/both/$file" | grep -q "file format $format"; then
    echo "$file is not $format"
    status=1
  fi
}
# The shipped providers, from the build's own list (the same in both trees).
cmp -s "$x86/shipped-providers.txt" "$x64/shipped-providers.txt" ||
  { echo "the x86 and the x64 tree ship different providers"; exit 1; }
for file in qzframework.dll qz.exe $(cat "$x64/shipped-providers.txt"); do
  expect_format "bin/$file" pei-i386
  expect_format "bin/x64/$file" pei-x86-64
done
for file in lib/libqzframework.dll.a lib/qzframework.lib lib/x64/libqzframework.dll.a lib/x64/qzframework.lib \
            lib/cmake/qzframework/qzframeworkConfig.cmake lib/cmake/qzframework/qzframeworkTargets.cmake \
            lib/cmake/qzframework/x64/qzframeworkTargets.cmake include/qzframework.h; do
  [ -f "$work/both/$file" ] || { echo "missing from the installed tree: $file"; status=1; }
done
[ $status -eq 0 ] || exit $status

# A client of each flavour from the one prefix: each gets, links and runs its own module.
for flavour in x86 x64; do
  case $flavour in
    x86) toolchain=mingw-i686.cmake format=pei-i386 ;;
    x64) toolchain=mingw-x86_64.cmake format=pei-x86-64 ;;
  esac
  cmake -S "$source/tests/package/client" -B "$work/client-$flavour" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain" -DCMAKE_PREFIX_PATH="$work/both" >/dev/null
  cmake --build "$work/client-$flavour" >/dev/null
  for file in client.exe qzframework.dll; do
    x86_64-w64-mingw32-objdump -f "$work/client-$flavour/$file" | grep -q "file format $format" ||
      { echo "the $flavour client's $file is not $format"; exit 1; }
  done
  echo "== the $flavour client"
  "$source/scripts/wine-run.sh" "$work/client-$flavour/client.exe"
done

# An x86 consumer of a prefix with the x64 flavour alone is refused, and told why.
if output=$(cmake -S "$source/tests/package/client" -B "$work/refused" -G Ninja \
                  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-i686.cmake" -DCMAKE_PREFIX_PATH="$work/x64-only" 2>&1); then
  echo "an x86 consumer of an x64-only prefix was configured"
  exit 1
fi
# CMake wraps the message: compare it with its white space run together.
output=$(tr -s ' \n' ' ' <<<"$output")
if ! grep -q "holds no x86 flavour" <<<"$output"; then
  echo "an x86 consumer of an x64-only prefix failed without the reason:"
  echo "$output"
  exit 1
fi
echo "an x86 consumer of an x64-only prefix is refused: $(grep -o 'qzframework cannot serve.*same prefix' <<<"$output")"
