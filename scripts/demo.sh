#!/usr/bin/env bash
# The README's main command. Installs what is missing, builds, and shows the product at
# work in a demo Wine prefix: Wine's own regsvr32 registers the module and both shipped
# providers, the Windows Installer installs a sample package, a sample program gets an
# uninstall entry, and qz lists the providers and the products they find.
#
# Idempotent: a second run registers, installs and builds nothing new and prints only
# what qz shows.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QZ_BUILD_DIR:-build}

scripts/install-deps.sh
[ -f "$build/build.ninja" ] || echo "demo: building into $build/ (a few minutes the first time; log: $build/demo-build.log)"
mkdir -p "$build"
if ! scripts/build.sh >"$build/demo-build.log" 2>&1; then
  tail -n 30 "$build/demo-build.log" >&2
  echo "demo: the build failed; the whole log is $build/demo-build.log" >&2
  exit 1
fi

export QZ_WINEPREFIX=$PWD/$build/demo-prefix
run() { scripts/wine-run.sh "$@"; }
windows_path() { local p="Z:$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; echo "${p//\//\\}"; }
bin=$build/bin
qz() { run "$bin/qz.exe" "$@"; }
[ -f "$QZ_WINEPREFIX/system.reg" ] || echo "demo: creating the Wine prefix $build/demo-prefix (once)"

# The module registers itself by its full path; registering it again only rewrites that.
run regsvr32 /s "$(windows_path "$bin/qzframework.dll")"
# A provider's registration is counted: register each shipped provider (the build's list)
# once, so the count stays at 1.
registered=$(qz components --json 2>/dev/null || true)
mapfile -t providers <"$build/shipped-providers.txt"
for provider in "${providers[@]}"; do
  grep -qiF "\"$provider\"" <<<"$registered" || run regsvr32 /s "$(windows_path "$bin/$provider")"
done

uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
sample_code='{37F6DA7E-B4B1-4235-8348-2B28F99E6A5C}'
if ! run reg query "$uninstall\\$sample_code" >/dev/null 2>&1; then
  run msiexec /i "$(windows_path "$build/samples/qz-sample.msi")" /qn
fi
# The system lists an entry only with an uninstall command (or as the installer's own).
for value in "DisplayName|Norvane Sample Tool" "DisplayVersion|2.0.1" "Publisher|Norvane Samples" \
             "UninstallString|C:\\Norvane Sample Tool\\uninstall.exe"; do
  run reg add "$uninstall\\NorvaneSampleTool" /v "${value%%|*}" /d "${value#*|}" /f >/dev/null
done

echo "== qz providers"
qz providers
echo
echo "== qz products"
qz products
