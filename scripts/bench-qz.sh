#!/usr/bin/env bash
# "qz products" against Wine's "uninstaller --list", each a whole program started by wine,
# in an ordinary 64-bit prefix of their own (build/wineprefix-bench-qz) that holds 17
# installed programs: 16 uninstall entries written as installers write them (8 in the 64-bit
# view, 8 in the 32-bit view) and the sample package installed by the Windows Installer (its
# own entry and the product), with qzframework.dll and both shipped providers registered.
#
# Each repetition runs both programs to a file and to a pseudo-terminal (script -q), the
# order alternating between repetitions; the wineserver is kept running throughout, so
# neither side pays for starting it. Then the same with 1,000 installed programs (983 more
# entries, imported for the measurement and taken out afterwards). Prints, for each size and
# target, the median wall time of each side and the median of the per-repetition ratios
# qz / uninstaller.
#
# Usage: bench-qz.sh [REPS]   (called by scripts/bench.sh --qz)
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-21}
build=${QZ_BUILD_DIR:-build}
export QZ_WINEPREFIX=$PWD/$build/wineprefix-bench-qz QZ_WINEARCH=win64 LC_ALL=C.UTF-8
run() { scripts/wine-run.sh "$@"; }
windows_path() { local p="Z:$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; echo "${p//\//\\}"; }
qz=$PWD/$build/bin/qz.exe

if [ ! -f "$QZ_WINEPREFIX/qz-bench-ready" ]; then
  echo "bench-qz: preparing $QZ_WINEPREFIX (once)" >&2
  run regsvr32 /s "$(windows_path "$build/bin/qzframework.dll")"
  mapfile -t providers <"$build/shipped-providers.txt"
  for provider in "${providers[@]}"; do run regsvr32 /s "$(windows_path "$build/bin/$provider")"; done
  run msiexec /i "$(windows_path "$build/samples/qz-sample.msi")" /qn
  for i in $(seq 1 16); do
    if [ "$i" -le 8 ]; then view=64; else view=32; fi
    key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BenchProgram$i"
    for value in "DisplayName|Bench Program $i" "DisplayVersion|1.$i" "Publisher|Bench Publisher" \
                 "UninstallString|C:\\Program Files\\Bench$i\\uninstall.exe"; do
      run reg add "$key" /v "${value%%|*}" /d "${value#*|}" /f /reg:$view >/dev/null
    done
  done
  touch "$QZ_WINEPREFIX/qz-bench-ready"
fi
# The thousand: 983 more entries as installers write them, half in each view, imported in
# one go and taken out again afterwards (and before, should a run have stopped between).
entries=$(mktemp)
trap 'rm -f "$entries"' EXIT
more_programs() {
  local mode=$1 i view
  {
    echo 'Windows Registry Editor Version 5.00'
    for i in $(seq 17 999); do
      view=Software; [ $((i % 2)) -eq 1 ] && view=Software\\Wow6432Node
      if [ "$mode" = remove ]; then
        printf '\n[-HKEY_LOCAL_MACHINE\\%s\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BenchProgram%d]\n' "$view" "$i"
      else
        printf '\n[HKEY_LOCAL_MACHINE\\%s\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BenchProgram%d]\n' "$view" "$i"
        printf '"DisplayName"="Bench Program %d"\n"DisplayVersion"="1.%d"\n"Publisher"="Bench Publisher"\n' "$i" "$i"
        printf '"UninstallString"="C:\\\\Program Files\\\\Bench%d\\\\uninstall.exe"\n' "$i"
      fi
    done
  } >"$entries"
  run regedit /s "$(windows_path "$entries")"
}
more_programs remove

WINEPREFIX=$QZ_WINEPREFIX wineserver -p || true
out=$(mktemp)
results=$(mktemp)
trap 'rm -f "$entries" "$out" "$results"; WINEPREFIX=$QZ_WINEPREFIX wineserver -k 2>/dev/null || true' EXIT
now() { date +%s.%N; }
# One timed run of a command line: to a file, or to a pseudo-terminal.
timed() {
  local target=$1; shift
  local start end
  start=$(now)
  if [ "$target" = file ]; then
    "$@" >"$out" 2>/dev/null </dev/null
  else
    script -q -e -c "$(printf '%q ' "$@")" /dev/null >"$out" 2>/dev/null </dev/null
  fi
  end=$(now)
  echo "$end - $start" | bc
}
# Both sides on both targets: two warm-up runs each, then the repetitions, the order of the
# sides alternating; one line "<programs> <target> <qz> <uninstaller>" per run.
measure() {
  local programs=$1 r target u q listed found
  listed=$(run uninstaller --list | wc -l)
  found=$(run "$qz" products | tail -n +2 | wc -l)
  echo "bench-qz: uninstaller --list shows $listed programs; qz products prints $found products" >&2
  for target in file pty; do
    for _ in 1 2; do timed $target scripts/wine-run.sh uninstaller --list >/dev/null; timed $target scripts/wine-run.sh "$qz" products >/dev/null; done
  done
  for r in $(seq 1 "$reps"); do
    for target in file pty; do
      if [ $((r % 2)) -eq 1 ]; then
        u=$(timed $target scripts/wine-run.sh uninstaller --list); q=$(timed $target scripts/wine-run.sh "$qz" products)
      else
        q=$(timed $target scripts/wine-run.sh "$qz" products); u=$(timed $target scripts/wine-run.sh uninstaller --list)
      fi
      echo "$programs $target $q $u" >>"$results"
    done
  done
}
measure 17
more_programs add
measure 1000
more_programs remove

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-10s %-22s %10s %16s %10s %s\n' "programs" "target" "qz (s)" "uninstaller (s)" "ratio" "(median of $reps interleaved runs)"
for programs in 17 1000; do
  for target in file pty; do
    pick() { awk -v n=$programs -v t=$target "\$1 == n && \$2 == t { print $1 }" "$results" | median; }
    q=$(pick '$3'); u=$(pick '$4'); ratio=$(pick '$3 / $4')
    label=$([ $target = file ] && echo "to a file" || echo "to a pseudo-terminal")
    printf '%-10s %-22s %10.3f %16.3f %10.2f\n' "$programs" "$label" "$q" "$u" "$ratio"
  done
done
