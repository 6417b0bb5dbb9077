#!/usr/bin/env bash
# Makes the Microsoft-decorated export aliases of server/qzframework.def from the public
# headers' own declarations, and checks the .def and the built module against them.
#
#   msvc-names.sh print              the alias section, on standard output
#   msvc-names.sh update             rewrites the alias section at the end of the .def
#   msvc-names.sh check DIR [DLL]    fails when the .def disagrees with the header; with
#                                    DLL, also when the module's export table does
#   msvc-names.sh def OUT            writes the flavour's whole module-definition file
#
# QZ_FLAVOUR=x64 works on the 64-bit module: its GCC names are the 32-bit ones without the
# @N of __stdcall (which x64 does not have), at the same ordinals, and its Microsoft names
# are those clang gives for x86_64-pc-windows-msvc. The 64-bit .def is never committed:
# "def" makes it from server/qzframework.def and the header, and "check" then reads the
# made file, which QZ_DEF names.
#
# tests/msvc/exports.cpp refers to every function and member that qzframework.h declares,
# and to qzbroker.h's free functions.
# Compiled by the MinGW compiler it leaves their GCC names undefined, compiled by clang for
# the Microsoft ABI (against the reduced SDK in tests/msvc/sdk) their Microsoft names; the
# two sets are paired by demangled signature. clang's own syntax tree of the header tells
# which functions it declares, so that a declaration missing from exports.cpp is an error.
#
# The ordinal scheme (the comment at the top of server/qzframework.def): the MinGW exports
# take 2-49 and then 100-299, each alias its MinGW export's ordinal plus 44 (50-93) or plus
# 200 (300-499), so that no export moves when more are added. A constructor's Microsoft
# name binds to the thunk QZMsvcConstruct<GCC name> (server/msvc_thunks.cpp), which also
# returns the object as that ABI requires.
#
# Tools: CLANG, LLVM_NM, LLVM_UNDNAME, LLVM_CXXFILT, MINGW_CXX, OBJDUMP override the search.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${QZ_FLAVOUR:-x86}
def=${QZ_DEF:-$root/server/qzframework.def}
source_def=$root/server/qzframework.def
# The public headers whose functions are exports: all of qzframework.h's, and qzbroker.h's
# free functions (its interfaces are called through their tables, not by name).
headers='#include "qzframework.h"
#include "qzbroker.h"'
sdk=$root/tests/msvc/sdk
exports_cpp=$root/tests/msvc/exports.cpp
marker='; Microsoft-decorated aliases'

# The ordinal of the alias of the MinGW export at ordinal $1; fails outside the MinGW ranges.
alias_ordinal() {
  if [ "$1" -ge 2 ] && [ "$1" -le 49 ]; then
    echo $(($1 + 44))
  elif [ "$1" -ge 100 ] && [ "$1" -le 299 ]; then
    echo $(($1 + 200))
  else
    return 1
  fi
}

fail() {
  echo "msvc-names: $*" >&2
  exit 1
}

find_tool() {
  local name version
  for name in "$@"; do
    for version in "" -19 -18 -17 -16 -15 -14 -13; do
      if command -v "$name$version" >/dev/null; then
        command -v "$name$version"
        return
      fi
    done
  done
  fail "none of $* found (Debian packages clang, llvm, lld)"
}

CLANG=${CLANG:-$(find_tool clang)}
LLVM_NM=${LLVM_NM:-$(find_tool llvm-nm)}
LLVM_UNDNAME=${LLVM_UNDNAME:-$(find_tool llvm-undname)}
LLVM_CXXFILT=${LLVM_CXXFILT:-$(find_tool llvm-cxxfilt)}
case $flavour in
  x86) mingw=i686-w64-mingw32 msvc_target=i686-pc-windows-msvc ;;
  x64) mingw=x86_64-w64-mingw32 msvc_target=x86_64-pc-windows-msvc ;;
  *) fail "QZ_FLAVOUR is x86 or x64, not $flavour" ;;
esac
MINGW_CXX=${MINGW_CXX:-$(find_tool $mingw-g++-posix $mingw-g++)}
OBJDUMP=${OBJDUMP:-$(find_tool $mingw-objdump)}

msvc_flags=(--target=$msvc_target -std=c++17 -fno-exceptions -nostdinc++ -isystem "$sdk" -I"$root/include")

# Signature text both demanglers agree on: the qualified name and the parameter types,
# without tag keywords, spaces, the return type or the calling convention.
normalize() {
  perl -pe 's/^.*?__(?:stdcall|thiscall|cdecl) //; s/\b(?:struct|class|union|enum) //g; s/ //g; s/\(void\)/()/'
}

# "signature<TAB>Microsoft name", one line per undefined Microsoft-ABI symbol.
msvc_symbols() {
  local name text
  "$CLANG" "${msvc_flags[@]}" -c "$exports_cpp" -o "$work/exports-msvc.obj"
  "$LLVM_NM" -u "$work/exports-msvc.obj" | sed 's/^ *U //; s/^__imp_//' | grep '^?' | while read -r name; do
    text=$("$LLVM_UNDNAME" "$name" 2>&1 | sed -n 2p)
    case $text in
      "" | *error* | *"?"*) fail "llvm-undname cannot read $name" ;;
    esac
    printf '%s\t%s\n' "$(normalize <<<"$text")" "$name"
  done | sort
}

# "signature<TAB>GCC name as the .def spells it", one line per undefined MinGW symbol.
mingw_symbols() {
  local name
  "$MINGW_CXX" -std=c++17 -DWIN32_LEAN_AND_MEAN -I"$root/include" -c "$exports_cpp" -o "$work/exports-mingw.o"
  # COFF symbols of i386 carry one extra leading underscore; the .def spells them without.
  local strip='s/^_//'
  [ "$flavour" = x86 ] || strip=''
  "$LLVM_NM" -u "$work/exports-mingw.o" | sed "s/^ *U //; s/^__imp_//; $strip" | grep '^_Z' | while read -r name; do
    printf '%s\t%s\n' "$("$LLVM_CXXFILT" "${name%@*}" | normalize)" "$name"
  done | sort
}

# The qualified name of every function the header declares, one a line, from clang's own
# syntax tree: free functions and the members of its classes, but no deleted, defaulted or
# implicit ones.
declared_functions() {
  "$CLANG" "${msvc_flags[@]}" -fsyntax-only -x c++ - -Xclang -ast-dump -Xclang -ast-dump-filter=QZ <<<"$headers" |
    perl -ne '
      if (/^Dumping /) { $group = undef; next }
      if (!defined $group) {
        $group = /qzframework\.h:/ || (/qzbroker\.h:/ && /^FunctionDecl /) ? "" : undef;
        $class = /^CXXRecordDecl .* class (\w+) definition/ ? $1 : "";
      }
      next unless defined $group;
      next unless /^(?:[|`]-)?(FunctionDecl|CXXMethodDecl|CXXConstructorDecl|CXXDestructorDecl) /;
      next if / implicit / || /\x27 (?:delete|default)/;
      /(?:col:\d+|line:\d+:\d+) (?:(?:used|referenced|invalid) )*([^ \x27]+) \x27/ or next;
      print(($class ne "" ? "${class}::" : ""), "$1\n");
    ' | sort
}

# "name<TAB>ordinal" of every export before the alias section.
mingw_exports() {
  mingw_section | perl -ne 'print "$1\t$2\n" if /^\s+(\S+)\s+\@(\d+)\b/'
}

# The flavour's module-definition file up to the alias section: the 32-bit one's, and for
# x64 with each name's @N cut off.
mingw_section() {
  if [ "$flavour" = x86 ]; then
    sed "/^$marker/,\$d" "$source_def"
  else
    sed "/^$marker/,\$d" "$source_def" | sed -E 's/^(    _Z[^ @]*)@[0-9]+( +@[0-9]+)/\1\2/'
  fi
}

# The alias section as it must stand at the end of the .def.
alias_section() {
  msvc_symbols >"$work/msvc.tsv"
  mingw_symbols >"$work/mingw.tsv"
  declared_functions >"$work/declared.txt"
  mingw_exports >"$work/exports.tsv"

  cut -f1 "$work/msvc.tsv" | sed 's/(.*//' | sort >"$work/referenced.txt"
  if ! diff -u "$work/declared.txt" "$work/referenced.txt" >"$work/declared.diff"; then
    cat "$work/declared.diff" >&2
    fail "tests/msvc/exports.cpp does not refer to exactly the functions the public headers export (- declared only, + referenced only)"
  fi
  if ! diff -u <(cut -f1 "$work/mingw.tsv") <(cut -f1 "$work/msvc.tsv") >"$work/pair.diff"; then
    cat "$work/pair.diff" >&2
    fail "the MinGW and the Microsoft compile disagree on a signature (- MinGW, + Microsoft): check tests/msvc/sdk"
  fi

  echo "$marker (50-93, 300-499)"
  echo "; Written by scripts/msvc-names.sh from the public headers. A client built with the Microsoft"
  echo "; toolchain links these names (import library qzframework.lib); each is bound to the code"
  echo "; of the MinGW export above it, at the ordinal the scheme above gives it. The constructor"
  echo "; is bound to a thunk that also returns the object, as the Microsoft ABI requires."
  local signature msvc mingw ordinal target alias
  join -t $'\t' "$work/mingw.tsv" "$work/msvc.tsv" | while IFS=$'\t' read -r signature mingw msvc; do
    ordinal=$(awk -F'\t' -v n="$mingw" '$1 == n { print $2 }' "$work/exports.tsv")
    [ -n "$ordinal" ] || fail "$mingw ($signature) has no MinGW export in server/qzframework.def"
    alias=$(alias_ordinal "$ordinal") ||
      fail "MinGW export $mingw has ordinal $ordinal, outside the MinGW ranges 2-49 and 100-299"
    target=$mingw
    [[ $mingw == _ZN*C1E* ]] && target=QZMsvcConstruct$mingw
    printf '%s\t    %s=%s @%s\n' "$alias" "$msvc" "$target" "$alias"
  done | sort -n | cut -f2-
}

# Fails unless the module exports every alias at its ordinal, at the address of the MinGW
# export it is bound to (the thunks excepted: they are code of their own).
check_module() {
  local dll=$1
  # The export table as "ordinal<TAB>address<TAB>name".
  "$OBJDUMP" -p "$dll" | perl -ne '
    $base = $1 if /Ordinal Base (\d+)/;
    $names = 1 if /^\[Ordinal\/Name Pointer\] Table/;
    $names = 0 if /^\s*$/;
    $rva{$1} = $2 if /^\s*\[\s*\d+\] \+base\[\s*(\d+)\]\s+([0-9a-f]+) Export RVA$/;
    $name{$1 + $base} = $2 if $names && /^\s*\[\s*(\d+)\] (\S+)$/;
    END { print "$_\t$rva{$_}\t$name{$_}\n" for sort { $a <=> $b } keys %name }
  ' >"$work/module-exports.tsv"
  [ -s "$work/module-exports.tsv" ] || fail "cannot read the export table of $dll"
  local line msvc target ordinal address
  grep -E '^    \S+=\S+ @[0-9]+$' "$work/msvc-aliases.def" | while read -r line; do
    msvc=${line%%=*}
    target=${line#*=}
    target=${target% @*}
    ordinal=${line##*@}
    address=$(awk -F'\t' -v o="$ordinal" -v n="$msvc" '$1 == o && $3 == n { print $2 }' "$work/module-exports.tsv")
    [ -n "$address" ] || fail "$(basename "$dll") does not export $msvc at ordinal $ordinal"
    [[ $target == QZMsvcConstruct* ]] && continue
    awk -F'\t' -v a="$address" -v n="$target" '$2 == a && $3 == n { found = 1 } END { exit !found }' \
      "$work/module-exports.tsv" || fail "$msvc does not share the code of $target in $(basename "$dll")"
  done
}

mode=${1:-}
case $mode in
  print | update)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    ;;
  check)
    [ $# -ge 2 ] || fail "usage: $0 check DIR [DLL]"
    work=$2
    mkdir -p "$work"
    ;;
  def)
    [ $# -ge 2 ] || fail "usage: $0 def OUT"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    ;;
  *) fail "usage: $0 print | update | check DIR [DLL] | def OUT" ;;
esac

alias_section >"$work/msvc-aliases.def"
case $mode in
  print) cat "$work/msvc-aliases.def" ;;
  def)
    { mingw_section | perl -0pe "s/\\n+\\z/\\n/"; echo; cat "$work/msvc-aliases.def"; } >"$work/new.def"
    mkdir -p "$(dirname "$2")"
    cmp -s "$work/new.def" "$2" 2>/dev/null || cp "$work/new.def" "$2"
    ;;
  update)
    [ "$flavour" = x86 ] || fail "the x64 module-definition file is made by \"def\", not kept"
    { sed "/^$marker/,\$d" "$def" | perl -0pe "s/\\n+\\z/\\n/"; echo; cat "$work/msvc-aliases.def"; } >"$work/new.def"
    cp "$work/new.def" "$def"
    echo "msvc-names: updated $def"
    ;;
  check)
    sed -n "/^$marker/,\$p" "$def" >"$work/def-aliases.def"
    if ! diff -u "$work/def-aliases.def" "$work/msvc-aliases.def"; then
      fail "the Microsoft aliases of server/qzframework.def disagree with the public headers (- .def, + headers); run scripts/msvc-names.sh update"
    fi
    [ $# -lt 3 ] || check_module "$3"
    echo "msvc-names: $(grep -c '=' "$work/msvc-aliases.def") Microsoft aliases agree with the public headers${3:+ and $(basename "$3")}"
    ;;
esac
