#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs the benchmark under Wine, in a
# prefix of its own so that nothing else's registry data is in the way.
#
#   scripts/bench.sh [qzbench options]             the timed run and its table
#   scripts/bench.sh --requests [qzbench options]  one untimed call of each side, and the
#                                                  wineserver requests each call made
#   scripts/bench.sh --qz [REPS]                   "qz products" against Wine's own
#                                                  "uninstaller --list", as whole programs
#
# qzbench options: --reps N, --only TEXT, --markdown (see qzbench --help).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--qz" ]; then
  scripts/build.sh >/dev/null
  exec scripts/bench-qz.sh "${2:-21}"
fi
requests=0
if [ "${1:-}" = "--requests" ]; then
  requests=1
  shift
fi
scripts/build.sh >/dev/null
build=${QZ_BUILD_DIR:-build}
bench=$build/bin/qzbench.exe
if [ ! -f "$bench" ]; then
  echo "bench: $bench was not built (configure with -DQZ_BUILD_BENCH=ON)" >&2
  exit 1
fi
export QZ_WINEPREFIX=${QZ_BENCH_WINEPREFIX:-$PWD/$build/wineprefix-bench}

if [ $requests -eq 0 ]; then
  exec scripts/wine-run.sh "$bench" "$@"
fi

# The wineserver traces requests to its own error output, so it must be started by the
# traced program: wait for a running one to end first.
[ -f "$QZ_WINEPREFIX/system.reg" ] && WINEPREFIX=$QZ_WINEPREFIX wineserver -w
log=$(mktemp)
trap 'rm -f "$log"' EXIT
QZ_WINEDEBUG=+server,+debugstr scripts/wine-run.sh "$bench" --trace "$@" 2>"$log" >/dev/null
# Requests between each side's markers, by kind, and their total; the replies, and the
# markers' own requests for the debugger-output buffer, are left out.
awk '
  /qzbench-begin / { label = $0; sub(/.*qzbench-begin /, "", label); sub(/\\n".*/, "", label); inside = 1; next }
  /qzbench-end / { inside = 0; next }
  inside && /^[0-9a-f]+: [a-z_]+\(/ && !/\) = / && !/^[0-9a-f]+: (open_directory|create_mutex|open_mapping)\(/ {
    request = $2; sub(/\(.*/, "", request)
    if (!(label in total)) order[++sides] = label
    total[label]++; count[label, request]++
    if (!((label, request) in seen)) { seen[label, request] = 1; kinds[label] = kinds[label] " " request }
  }
  END {
    for (i = 1; i <= sides; i++) {
      label = order[i]; line = ""
      n = split(kinds[label], names, " ")
      for (j = 1; j <= n; j++) line = line sprintf(" %s %d", names[j], count[label, names[j]])
      printf "%s: %d requests (%s )\n", label, total[label], line
    }
  }' "$log"
