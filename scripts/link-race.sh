#!/usr/bin/env bash
# Runs a test program while a Unix process keeps retargeting a symbolic link in a
# provider's path, between a folder with a signed module and one with an unsigned module
# of the same name. Wine 8 makes no link for CreateSymbolicLinkW, and a Unix process is
# the only one that can retarget a link under Wine: it stands for what a Windows process
# can do to a junction or a folder link on Windows.
#
#   scripts/link-race.sh PROGRAM [ARGUMENTS...]
#
# The program finds the race's folder in QZ_LINK_RACE_DIR, a Windows path: "t" in it is
# the link, "t\x.dll" the provider's module. The modules are the program's fixtures.
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
built=$(dirname "$program")
race=$(mktemp -d "$built/link-race.XXXXXX")
flipper=
cleanup() {
  if [ -n "$flipper" ]; then kill "$flipper" 2>/dev/null || true; wait "$flipper" 2>/dev/null || true; fi
  rm -rf "$race"
}
trap cleanup EXIT
mkdir "$race/good" "$race/evil"
cp "$built/signed/prov_marked_one.dll" "$race/good/x.dll"
cp "$built/prov_marked.dll" "$race/evil/x.dll"
ln -s good "$race/t"
# Each retarget is one rename of a new link over the old one: "t" always names a folder.
(
  while :; do
    ln -sfn evil "$race/t.next" && mv -T "$race/t.next" "$race/t"
    ln -sfn good "$race/t.next" && mv -T "$race/t.next" "$race/t"
  done
) &
flipper=$!
# Wine's drive Z: is the root of the file system.
export QZ_LINK_RACE_DIR="Z:${race//\//\\}"
"$(dirname "$0")/wine-run.sh" "$program" "$@"
