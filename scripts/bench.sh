#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs the benchmark of each flavour
# under Wine, x86 then x64, each in a prefix of its own so that nothing else's registry data
# is in the way (QZ_FLAVOURS="x86" or "x64" runs one).
#
#   scripts/bench.sh [qzbench options]             the timed run and its table
#   scripts/bench.sh --requests [qzbench options]  one untimed call of each side, and the
#                                                  wineserver requests each call made
#   scripts/bench.sh --qz [REPS]                   "qz products" against Wine's own
#                                                  "uninstaller --list", as whole programs
#
# qzbench options: --reps N, --only TEXT, --markdown (see qzbench --help). With --markdown
# and both flavours, the two tables end in one with the flavours side by side.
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
. scripts/flavours.sh
markdown=0
for argument in "$@"; do
  [ "$argument" = --markdown ] && markdown=1
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One flavour's run; its output also goes to $work/<flavour>.txt.
bench_flavour() {
  local flavour=$1
  shift
  local build bench
  build=$(qz_build_dir "$flavour")
  bench=$build/bin/qzbench.exe
  if [ ! -f "$bench" ]; then
    echo "bench: $bench was not built (configure with -DQZ_BUILD_BENCH=ON)" >&2
    return 1
  fi
  export QZ_WINEARCH
  QZ_WINEARCH=$(qz_wine_arch "$flavour")
  export QZ_WINEPREFIX=$PWD/$build/wineprefix-bench
  if [ -n "${QZ_BENCH_WINEPREFIX:-}" ]; then
    QZ_WINEPREFIX=$QZ_BENCH_WINEPREFIX
    [ "$flavour" = x86 ] || QZ_WINEPREFIX=$QZ_BENCH_WINEPREFIX-$flavour
  fi
  if [ $requests -eq 0 ]; then
    scripts/wine-run.sh "$bench" "$@" | tee "$work/$flavour.txt"
    return "${PIPESTATUS[0]}"
  fi
  requests_of "$bench" "$@"
}

requests_of() {
  local bench=$1
  shift
  # The wineserver traces requests to its own error output, so it must be started by the
  # traced program: wait for a running one to end first.
  [ -f "$QZ_WINEPREFIX/system.reg" ] && WINEPREFIX=$QZ_WINEPREFIX wineserver -w
  local log=$work/requests.log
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
}

flavours=($(qz_flavours))
for flavour in "${flavours[@]}"; do
  [ ${#flavours[@]} -gt 1 ] && echo "== bench: the $flavour flavour ($(qz_build_dir "$flavour")/)"
  bench_flavour "$flavour" "$@"
done

# The two Markdown tables as one: each row's times and ratio for x86, then for x64.
if [ $markdown -eq 1 ] && [ $requests -eq 0 ] && [ ${#flavours[@]} -eq 2 ]; then
  echo
  echo "| Pair | Size | x86 module | x86 peer | x86 ratio (IQR) | x64 module | x64 peer | x64 ratio (IQR) | Target | Met x86 / x64 |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  awk -F' [|] ' '
    FNR == 1 { file++ }
    { sub(/\r$/, "") }
    /^[|] / && NF >= 11 && $1 != "| Pair" && $1 !~ /^[|]---/ {
      key = $1 " | " $4
      if (file == 1) { order[++rows] = key; x86[key] = $5 " | " $6 " | " $7 " (" $8 ")"; target[key] = $10; met[key] = $11 }
      else { x64[key] = $5 " | " $6 " | " $7 " (" $8 ")"; met64[key] = $11 }
    }
    END {
      for (i = 1; i <= rows; i++) {
        key = order[i]; m = met[key]; sub(/ *[|]$/, "", m); m64 = met64[key]; sub(/ *[|]$/, "", m64)
        printf "%s | %s | %s | %s | %s / %s |\n", key, x86[key], (key in x64 ? x64[key] : "- | - | -"), target[key], m, m64
      }
    }' "$work/x86.txt" "$work/x64.txt"
fi
