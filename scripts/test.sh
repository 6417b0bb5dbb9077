#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite of both flavours under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# Each flavour's suites in its own tree (scripts/flavours.sh), one flavour after the other.
. scripts/flavours.sh

# A prefix's Wine server starts its service processes and its desktop process, which keep
# the output they were started with until the server exits. Started from a test, they would
# hold that test's output open and ctest would charge the test until then, up to its
# timeout. So every prefix the tests name gets its server, services and desktop here,
# before ctest, with their output in a log of their own, and loses them when the run ends,
# however it ends.
started=()
xvfb=""
stop() {
  for prefix in "${started[@]}"; do WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; done
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
}
trap stop EXIT

# Input that never comes, for the program that keeps each prefix's desktop in use.
hold_fifo=$(mktemp -u "${TMPDIR:-/tmp}/qz-wine-hold.XXXXXX")
mkfifo "$hold_fifo"
exec {hold}<>"$hold_fifo"
rm -f "$hold_fifo"

start_prefix() {
  local prefix=$1 display=$2 arch=$3
  # A missing prefix is made the way a test would make it; that server ends by itself.
  if [ ! -f "$prefix/system.reg" ]; then
    QZ_WINEPREFIX=$prefix QZ_WINEARCH=$arch scripts/wine-run.sh cmd /c exit
    WINEPREFIX=$prefix wineserver -w
  fi
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -n "$display" ]; then export DISPLAY=$display; fi
  wineserver -k 2>/dev/null || true  # one left by an earlier program in this prefix
  wineserver -w
  wineserver -p
  wine wineboot
  # The desktop process ends soon after the last program that uses the desktop, and the
  # next test to need it would start it again: a console program waiting for input holds
  # it until the server is stopped.
  wine cmd.exe <&"$hold" &
  sleep 1
  wine explorer.exe /desktop &
  sleep 1
  # A second desktop process ends at once when the first one serves the desktop. Should
  # it serve the desktop itself (the first lost the race), it keeps serving it once the
  # timeout ends the launcher that waits for it.
  timeout 30 wine explorer.exe /desktop || true
}

# The message-box tests' prefixes have their desktops on one virtual display that lasts
# the run.
start_display() {
  [ -z "$xvfb" ] || return 0
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp 3>"$display_file" </dev/null >>"$log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  [ -s "$display_file" ] || { echo "test: Xvfb did not start" >&2; exit 1; }
  QZ_TEST_DISPLAY=:$(head -n1 "$display_file")
  rm -f "$display_file"
  export QZ_TEST_DISPLAY
}

# Starts every prefix one build tree's tests name, then runs its tests. The prefixes are
# those of CTest's own list (the emulator's included): every variable whose name ends in
# WINEPREFIX. A prefix is made with the flavour's architecture, or 64-bit where the test
# has QZ_WINEARCH=win64 right after it.
test_tree() {
  local build=$1 arch=$2 prefix p d display prefix_arch
  log=$build/wine-servers.log
  : >"$log"
  test_list() { (cd "$build" && ctest "$@" --show-only=json-v1) | tr -d '\n'; }
  prefixes_of() { test_list "$@" | grep -o 'WINEPREFIX=[^"]*' | cut -d= -f2- | sort -u; }
  local prefixes display_prefixes prefixes64
  mapfile -t prefixes < <(prefixes_of)
  mapfile -t display_prefixes < <(prefixes_of -L display)
  mapfile -t prefixes64 < <(test_list | grep -o 'WINEPREFIX=[^"]*",[[:space:]]*"QZ_WINEARCH=win64"' |
                            sed 's/^WINEPREFIX=\([^"]*\)".*/\1/' | sort -u)
  [ ${#prefixes[@]} -gt 0 ] || { echo "test: no Wine prefix found in the tests of $build" >&2; exit 1; }
  [ ${#display_prefixes[@]} -eq 0 ] || start_display
  for prefix in "${prefixes[@]}"; do
    display=""
    for d in "${display_prefixes[@]}"; do [ "$d" != "$prefix" ] || display=$QZ_TEST_DISPLAY; done
    prefix_arch=$arch
    for p in "${prefixes64[@]}"; do [ "$p" != "$prefix" ] || prefix_arch=win64; done
    started+=("$prefix")
    (start_prefix "$prefix" "$display" "$prefix_arch") </dev/null >>"$log" 2>&1
  done
  (cd "$build" && ctest --output-on-failure -j "$(nproc)" {hold}<&-)
}

status=0
for flavour in $(qz_flavours); do
  build=$(cd "$(qz_build_dir "$flavour")" && pwd)
  echo "test: the $flavour flavour ($(qz_build_dir "$flavour")/)"
  test_tree "$build" "$(qz_wine_arch "$flavour")" || status=1
done
exit $status
