#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite of both flavours under Wine.
#   scripts/test.sh          build and test (a second run reuses the prefixes of the first)
#   scripts/test.sh --clean  stop the test prefixes' servers and remove every prefix and
#                            template of both build trees, then exit
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/flavours.sh
. scripts/wine-prefix.sh

# The prefixes a build tree holds: the test suites', the demo's and the benchmarks'.
tree_prefixes() { find "$1" -maxdepth 1 \( -name 'wineprefix*' -o -name 'demo-prefix' \) -type d 2>/dev/null; }

if [ "${1:-}" = --clean ]; then
  for flavour in x86 x64; do
    build=$(qz_build_dir "$flavour")
    [ -d "$build" ] || continue
    while read -r prefix; do
      [ -n "$prefix" ] || continue
      WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
      rm -rf "$prefix" "$prefix".lock "$prefix".server-* "$prefix".copy.*
    done < <(tree_prefixes "$build")
    if [ -d "$build/wine-templates" ] && [ ! -L "$build/wine-templates" ]; then
      find "$build/wine-templates" -mindepth 1 -delete
    fi
    echo "test: removed the prefixes and templates of $build/"
  done
  exit 0
fi
[ $# -eq 0 ] || { echo "usage: scripts/test.sh [--clean]" >&2; exit 2; }

scripts/build.sh
# Each flavour's suites in its own tree (scripts/flavours.sh), one flavour after the other.

# A prefix's Wine server starts its service processes and its desktop process, which keep
# the output they were started with until the server exits. Started from a test, they would
# hold that test's output open and ctest would charge the test until then, up to its
# timeout. So every prefix the tests name gets its server, services and desktop here,
# before ctest, with their output in a log of their own, and loses them when the run ends,
# however it ends.
started=()
xvfb=""
# While this file exists the run is ending, and a server that ends was stopped, not lost.
stopping=$(mktemp -u "${TMPDIR:-/tmp}/qz-test-stopping.XXXXXX")
stop() {
  : >"$stopping"
  local prefix watcher
  for prefix in "${started[@]}"; do WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; done
  # The watchers must see the run ending before its mark goes.
  for prefix in "${started[@]}"; do
    watcher=$(cat "$prefix.server-watcher" 2>/dev/null) || continue
    for _ in $(seq 100); do kill -0 "$watcher" 2>/dev/null || break; sleep 0.1; done
    rm -f "$prefix.server-watcher"
  done
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -f "$stopping"
}
trap stop EXIT

# Input that never comes, for the program that keeps each prefix's desktop in use.
hold_fifo=$(mktemp -u "${TMPDIR:-/tmp}/qz-wine-hold.XXXXXX")
mkfifo "$hold_fifo"
exec {hold}<>"$hold_fifo"
rm -f "$hold_fifo"

# Every process that runs in a prefix (Wine gives each the prefix in its environment). A
# program whose first thread has ended shows its environment only through its other
# threads, and it lives on as long as they do.
prefix_processes() {
  local process environ
  for process in /proc/[0-9]*; do
    for environ in "$process"/task/*/environ; do
      if tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "WINEPREFIX=$1"; then
        echo "${process#/proc/}"
        break
      fi
    done
  done
}

# Runs a prefix's server in the foreground until it ends. A server that ends before the run
# does was lost (it crashed): its prefix is marked, so that wine-run.sh starts nothing more
# in it, and every program still running there is ended, so that each test that used it
# fails at once, by name, instead of waiting for its timeout.
watch_server() {
  local prefix=$1 status=0 core
  echo "$BASHPID" >"$prefix.server-watcher"
  # A lost server leaves a core dump in its socket folder, named in the prefix's file
  # "wineserver" (Debian's Wine) or under /tmp/.wine-<uid>.
  ulimit -c unlimited 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -f -p || status=$?
  [ ! -e "$stopping" ] || return 0
  core=$(find "${TMPDIR:-/tmp}/$(cat "$prefix/wineserver" 2>/dev/null)" "/tmp/.wine-$(id -u)" -maxdepth 2 \
           -name 'core*' -newer "$prefix.server-watcher" 2>/dev/null | head -n1)
  echo "test: the Wine server of $prefix ended during the run (exit status $status)${core:+, core dump $core}" >&2
  echo "Wine server lost: exit status $status${core:+, core dump $core}" >"$prefix.server-lost"
  local pid
  for pid in $(prefix_processes "$prefix"); do kill -KILL "$pid" 2>/dev/null || true; done
}

start_prefix() {
  local prefix=$1 display=$2 arch=$3
  rm -f "$prefix.server-lost"
  # A missing prefix is made the way a test would make it; that server ends by itself.
  if [ ! -f "$prefix/system.reg" ]; then
    QZ_WINEPREFIX=$prefix QZ_WINEARCH=$arch scripts/wine-run.sh cmd /c exit
    WINEPREFIX=$prefix wineserver -w
  fi
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -n "$display" ]; then export DISPLAY=$display; fi
  wineserver -k 2>/dev/null || true  # one left by an earlier program in this prefix
  wineserver -w
  watch_server "$prefix" {hold}<&- &
  # A program that comes before the server listens finds it starting and waits for it.
  sleep 0.5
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
  local prefixes display_prefixes prefixes64 starting=()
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
    (start_prefix "$prefix" "$display" "$prefix_arch") </dev/null >>"$log" 2>&1 &
    starting+=($!)
  done
  # The prefixes start side by side; each start ends once its desktop is up.
  for p in "${starting[@]}"; do wait "$p" || { echo "test: a Wine prefix did not start (see $log)" >&2; exit 1; }; done
  local status=0
  (cd "$build" && ctest --output-on-failure -j "$(nproc)" {hold}<&-) || status=1
  for prefix in "${prefixes[@]}"; do
    if [ -f "$prefix.server-lost" ]; then
      echo "test: $(cat "$prefix.server-lost") in $prefix; its tests were ended (see $log)" >&2
      status=1
    fi
  done
  qz_verify_templates "$build/wine-templates" || status=1
  return $status
}

status=0
for flavour in $(qz_flavours); do
  build=$(cd "$(qz_build_dir "$flavour")" && pwd)
  echo "test: the $flavour flavour ($(qz_build_dir "$flavour")/)"
  test_tree "$build" "$(qz_wine_arch "$flavour")" || status=1
done
exit $status
