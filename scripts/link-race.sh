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
# the link, "t\x.dll" the provider's module. Beside the race, "linked\host.dll" is a signed
# provider whose helper "linked\imp_helper.dll" is a link to a signed helper in another
# folder. The modules are the program's fixtures.
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
built=$(dirname "$program")
race=$(mktemp -d "$built/link-race.XXXXXX")
flipper=
# The flipper runs in a process group of its own: ending its shell alone would leave the
# ln or mv it runs making "t.next" again while the folder is removed.
cleanup() {
  if [ -n "$flipper" ]; then
    kill -TERM -- "-$flipper" 2>/dev/null || true
    wait "$flipper" 2>/dev/null || true
    for _ in $(seq 200); do kill -0 -- "-$flipper" 2>/dev/null || break; sleep 0.05; done
  fi
  rm -rf "$race"
}
trap cleanup EXIT
mkdir "$race/good" "$race/evil" "$race/linked" "$race/elsewhere"
cp "$built/signed/prov_marked_one.dll" "$race/good/x.dll"
cp "$built/prov_marked.dll" "$race/evil/x.dll"
cp "$built/signed/imp_host_one.dll" "$race/linked/host.dll"
cp "$built/signed/imp_helper_one.dll" "$race/elsewhere/imp_helper.dll"
ln -s ../elsewhere/imp_helper.dll "$race/linked/imp_helper.dll"
ln -s good "$race/t"
# Each retarget is one rename of a new link over the old one: "t" always names a folder.
setsid bash -c '
  while :; do
    ln -sfn evil "$1/t.next" && mv -T "$1/t.next" "$1/t"
    ln -sfn good "$1/t.next" && mv -T "$1/t.next" "$1/t"
  done' flipper "$race" &
flipper=$!
# Wine's drive Z: is the root of the file system.
export QZ_LINK_RACE_DIR="Z:${race//\//\\}"
"$(dirname "$0")/wine-run.sh" "$program" "$@"
