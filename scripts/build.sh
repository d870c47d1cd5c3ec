#!/usr/bin/env bash
# Configures and builds everything into build/ (or $LORN_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LORN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"

# lorntool for this machine (compile, dump, check), with its tests; it
# compiles the demo package's deployment script from its text source.
cmake -S "$root/tools/lorntool/native" -B "$build/lorntool-native" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/lorntool-native" -j"$(nproc)"
"$build/lorntool-native/bin/lorntool" compile "$root/demo/reg.lorn.toml" -o "$build/bin/demo_reg.lorn"
