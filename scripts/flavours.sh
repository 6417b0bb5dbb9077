# The build's two flavours, sourced by the scripts that build, test and measure them:
# x86 (32-bit processes) in build/ or $QZ_BUILD_DIR, x64 (64-bit processes) in the same
# name with "-x64". QZ_FLAVOURS="x86" or "x64" works on one of them alone.
qz_flavours() { echo "${QZ_FLAVOURS:-x86 x64}"; }

qz_build_dir() {
  case $1 in
    x86) echo "${QZ_BUILD_DIR:-build}" ;;
    x64) echo "${QZ_BUILD_DIR:-build}-x64" ;;
    *) echo "flavours: no flavour $1 (x86 or x64)" >&2; return 1 ;;
  esac
}

qz_toolchain() {
  case $1 in
    x86) echo cmake/mingw-i686.cmake ;;
    x64) echo cmake/mingw-x86_64.cmake ;;
    *) echo "flavours: no flavour $1 (x86 or x64)" >&2; return 1 ;;
  esac
}

# What wine-run.sh needs for the flavour's programs: x64 runs in 64-bit prefixes.
qz_wine_arch() {
  case $1 in
    x86) echo win32 ;;
    x64) echo win64 ;;
    *) echo "flavours: no flavour $1 (x86 or x64)" >&2; return 1 ;;
  esac
}
