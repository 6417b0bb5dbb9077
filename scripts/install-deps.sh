#!/usr/bin/env bash
# Installs the build and test tools from Debian's packages; skips what is present.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

# wixl (from msitools) builds the sample Windows Installer packages, nsis (makensis) the
# real-installer tests' NSIS installers; ClickHouse is the fleet's engine (fleet/), whose servers
# scripts/fleet-cluster.sh starts and stops itself, never as a system service.
want=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix cmake ninja-build googletest osslsigncode openssl xvfb xauth
      wine wine32:i386 wine64 clang lld llvm wixl nsis clickhouse-server clickhouse-client)
missing=()
for pkg in "${want[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
  *" i386 "*) ;;
  *) dpkg --add-architecture i386 ;;
esac
echo "install-deps: installing ${missing[*]}"
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
