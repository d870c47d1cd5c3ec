#!/usr/bin/env bash
# Configures and builds everything into build/ (or $LORN_BUILD_DIR): the
# shipped 32-bit programs there, their x86-64 twin in x64/ below it, lorntool
# for this machine, and the native check of the PE32 launcher.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LORN_BUILD_DIR:-$root/build}
jobs=$(nproc)

cross_build() {
  local dir=$1 toolchain=$2
  cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" -j"$jobs"
}
cross_build "$build" mingw-i686.cmake
cross_build "$build/x64" mingw-x86_64.cmake

# lorntool for this machine (compile, dump, check), with its tests; it
# compiles the demo package's deployment script from its text source.
cmake -S "$root/tools/lorntool/native" -B "$build/lorntool-native" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/lorntool-native" -j"$jobs"
for bin in "$build/bin" "$build/x64/bin"; do
  "$build/lorntool-native/bin/lorntool" compile "$root/demo/reg.lorn.toml" -o "$bin/demo_reg.lorn"
done

# The shipped launcher read as a file, for hosts that cannot run it.
cmake -S "$root/tests/pe" -B "$build/pe-native" -DLORN_LAUNCHER_EXE="$build/bin/launcher.exe" \
  >/dev/null
cmake --build "$build/pe-native" -j"$jobs"
