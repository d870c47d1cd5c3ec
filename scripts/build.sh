#!/usr/bin/env bash
# Configures and builds everything into build/ (or $LORN_BUILD_DIR): the
# shipped 32-bit programs there, their x86-64 twin in x64/ below it, lorntool
# for this machine, and the native check of the PE32 launcher.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LORN_BUILD_DIR:-$root/build}
jobs=$(nproc)

# The company shown in the programs' file properties: LORN_COMPANY_NAME in
# the environment, else what the build folder was configured with.
company=()
if [ -n "${LORN_COMPANY_NAME+set}" ]; then
  company=(-DLORN_COMPANY_NAME="$LORN_COMPANY_NAME")
fi

cross_build() {
  local dir=$1 toolchain=$2
  cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release "${company[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
}
cross_build "$build" mingw-i686.cmake
cross_build "$build/x64" mingw-x86_64.cmake

# lorntool for this machine (build, compile, dump, check), with its tests;
# it builds the demo package's launcher files from demo/demo.project.toml
# into demo-package-files/ beside each build's programs. That folder holds
# no installers and no game yet, so the check's warnings about them are
# expected here (exit code 1); scripts/demo.sh checks the complete folder.
cmake -S "$root/tools/lorntool/native" -B "$build/lorntool-native" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/lorntool-native" -j"$jobs"
for bin in "$build/bin" "$build/x64/bin"; do
  rm -rf "$bin/demo-package-files"
  status=0
  "$build/lorntool-native/bin/lorntool" build "$root/demo/demo.project.toml" \
    -o "$bin/demo-package-files" >"$bin/demo-package-files.log" || status=$?
  if [ "$status" -gt 1 ]; then
    cat "$bin/demo-package-files.log" >&2
    exit "$status"
  fi
done

# The programs of both builds read as files, for hosts that cannot run them;
# told the version and company they were built with.
version=$(sed -n 's/^#define LORN_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/Version.h")
company_name=$(sed -n 's/^LORN_COMPANY_NAME:STRING=//p' "$build/CMakeCache.txt")
cmake -S "$root/tests/pe" -B "$build/pe-native" \
  -DLORN_LAUNCHER_EXE="$build/bin/launcher.exe" -DLORN_LORNTOOL_EXE="$build/bin/lorntool.exe" \
  -DLORN_TWIN_LAUNCHER_EXE="$build/x64/bin/launcher.exe" \
  -DLORN_TWIN_LORNTOOL_EXE="$build/x64/bin/lorntool.exe" \
  -DLORN_VERSION="$version" -DLORN_COMPANY_NAME="$company_name" >/dev/null
cmake --build "$build/pe-native" -j"$jobs"
