#!/usr/bin/env bash
# Checks the walls between the layers: every #include of the module's, the providers', qz's,
# the fixtures', the sandbox's and the benchmark's sources. It fails, naming file and line,
# on an include that names a parent folder or an absolute path, and on a quoted include
# that reaches a layer the README's layer diagram does not allow.
#
# The diagram is the fenced block after the line "<!-- layer diagram -->" in README.md: one
# row per layer, its folders, and the layers it may include ("-": none but its own). A
# quoted include resolves as the compiler resolves it, first in the including file's folder,
# then in the layers' folders in the diagram's order, and reaches the layer whose folder
# holds the header it finds (the longest folder wins: core/system/ before core/). A header
# that no folder holds must be one the build generates from cmake/<name>.in.
#
#   check-layers.sh [ROOT]        checks the tree at ROOT (default: this source tree)
#   check-layers.sh --self-test   checks a copy of this tree, then copies with one slip
#                                 each, which must fail at the slip's file and line
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")/.." && pwd)

# The diagram as "layer<TAB>folders<TAB>may include" rows.
read_diagram() {
  awk '
    /^<!-- layer diagram -->$/ { marked = 1; next }
    marked && /^```/ { if (inside) exit; inside = 1; header = 1; next }
    inside && header { header = 0; next }
    inside && NF >= 3 {
      folders = ""; allowed = ""; in_allowed = 0
      for (i = 2; i <= NF; i++) {
        if ($i == "|") { in_allowed = 1; continue }
        if (in_allowed) { if ($i != "-") allowed = allowed " " $i } else folders = folders " " $i
      }
      printf "%s\t%s\t%s\n", $1, substr(folders, 2), substr(allowed, 2)
    }' "$1"
}

check_tree() {
  local root=$1 diagram status=0
  diagram=$(read_diagram "$root/README.md")
  if [ -z "$diagram" ]; then
    echo "check-layers: README.md has no layer diagram (a fenced block after <!-- layer diagram -->)"
    return 1
  fi
  local -A layer_of_folder=() allowed_of=()
  local -a folders=()
  local layer dirs allowed folder other
  while IFS=$'\t' read -r layer dirs allowed; do
    allowed_of[$layer]=$allowed
    for folder in $dirs; do
      [ -d "$root/$folder" ] || { echo "README.md: layer $layer names $folder, which does not exist"; status=1; }
      layer_of_folder[$folder]=$layer
      folders+=("$folder")
    done
  done <<<"$diagram"
  while IFS=$'\t' read -r layer dirs allowed; do
    for other in $allowed; do
      [ -n "${allowed_of[$other]+set}" ] || { echo "README.md: layer $layer may include $other, which is no layer"; status=1; }
    done
  done <<<"$diagram"

  # The layer of a path below root: its longest folder of the diagram.
  layer_of() {
    local path=$1 best="" folder
    for folder in "${folders[@]}"; do
      if [[ $path == "$folder"* && ${#folder} -gt ${#best} ]]; then best=$folder; fi
    done
    [ -n "$best" ] && echo "${layer_of_folder[$best]}"
  }

  # Every source of the tree has a layer (the test suites' aside, but for their fixtures and
  # sandbox): a new folder must join the diagram before its walls can be checked.
  local file
  while read -r file; do
    [ -n "$(layer_of "$file")" ] || { echo "$file: in no layer of the README's layer diagram"; status=1; }
  done < <(cd "$root" && find . \( -name .git -o -path ./tests -o -exec test -e {}/CMakeCache.txt \; \) -prune -o \
                              -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print |
           sed 's|^\./||' | sort; cd "$root" && find tests/fixtures tests/sandbox -type f \( -name '*.cpp' -o -name '*.h' \))

  local line number text name written own resolved target
  while IFS= read -r line; do
    file=${line%%:*}
    line=${line#*:}
    number=${line%%:*}
    text=${line#*:}
    own=$(layer_of "$file")
    name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1/' <<<"$text")
    written="<$name>"
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\" ]] && written="\"$name\""
    if [[ $name == /* || $name == [A-Za-z]:* || $name == \\* ]]; then
      echo "$file:$number: #include $written names an absolute path; include a header by its name"
      status=1
      continue
    fi
    if [[ /$name/ == */../* || /$name/ == *\\..\\* ]]; then
      echo "$file:$number: #include $written names a parent folder; include a header by its name, from a layer this one may include"
      status=1
      continue
    fi
    [[ $written == \"* ]] || continue  # angle includes are the system's
    resolved=""
    if [ -f "$root/$(dirname "$file")/$name" ]; then
      resolved=$(dirname "$file")/$name
    else
      for other in "${folders[@]}"; do
        if [ -f "$root/$other$name" ]; then resolved=$other$name; break; fi
      done
    fi
    if [ -z "$resolved" ]; then
      [ -f "$root/cmake/$(basename "$name").in" ] && continue
      echo "$file:$number: #include \"$name\" is no header of the tree (nor one the build makes from cmake/)"
      status=1
      continue
    fi
    target=$(layer_of "$resolved")
    [ "$target" = "$own" ] && continue
    if [[ " ${allowed_of[$own]} " != *" $target "* ]]; then
      echo "$file:$number: #include \"$name\" reaches $resolved in layer $target; layer $own may include only: ${allowed_of[$own]:-its own headers}"
      status=1
    fi
  done < <(cd "$root" && for folder in "${folders[@]}"; do find "$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.rc' \); done |
           sort -u | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' /dev/null)
  return $status
}

# One slip per case: "file<TAB>include line<TAB>what the check must say". Each goes in as
# the file's second line, in a copy of the tree of its own.
slips() {
  cat <<'EOF'
core/registry.cpp	#include "../broker/provider_walk.h"	names a parent folder
core/registry.cpp	#include "provider_walk.h"	reaches broker/provider_walk.h in layer broker
framework/components.cpp	#include "../com/unknown_base.h"	names a parent folder
providers/uninstall/uninstall_provider.cpp	#include "../../core/registry.h"	names a parent folder
framework/components.cpp	#include "../trust/trust.h"	names a parent folder
framework/components.cpp	#include "trust.h"	reaches trust/trust.h in layer trust
trust/trust.cpp	#include "provider_walk.h"	reaches broker/provider_walk.h in layer broker
tools/qz/main.cpp	#include "/usr/include/stdio.h"	names an absolute path
bench/main.cpp	#include <../core/registry.h>	names a parent folder
include/qzbroker.h	#include "result.h"	reaches core/result.h in layer core
EOF
}

self_test() {
  local work status=0 file include expected output
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  copy() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/tests"
    (cd "$here" && cp -r README.md cmake core framework util trust com broker server providers tools bench include \
                         "$work/tree/" && cp -r tests/fixtures tests/sandbox "$work/tree/tests/")
  }
  copy
  if ! output=$(check_tree "$work/tree"); then
    printf '%s\n' "$output"
    echo "check-layers: self-test: the unchanged copy of the tree fails"
    return 1
  fi
  while IFS=$'\t' read -r file include expected; do
    copy
    sed -i "1a\\
$include" "$work/tree/$file"
    if output=$(check_tree "$work/tree"); then
      echo "check-layers: self-test: $file with $include passes the check"
      status=1
    elif ! grep -qF "$file:2: " <<<"$output" || ! grep -qF "$expected" <<<"$output"; then
      printf '%s\n' "$output"
      echo "check-layers: self-test: $file with $include fails, but not at $file:2 with \"$expected\""
      status=1
    else
      echo "refused: $(grep -F "$file:2: " <<<"$output")"
    fi
  done < <(slips)
  [ $status -eq 0 ] && echo "check-layers: self-test: the unchanged tree passes, and each of $(slips | wc -l) slips fails at its line"
  return $status
}

case ${1:-} in
  --self-test) self_test ;;
  -*) echo "usage: $0 [ROOT] | --self-test" >&2; exit 2 ;;
  *)
    root=${1:-$here}
    check_tree "$root" || { echo "check-layers: the includes above cross the walls of README.md's layer diagram"; exit 1; }
    echo "check-layers: every include keeps to README.md's layer diagram"
    ;;
esac
