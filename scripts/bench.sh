#!/usr/bin/env bash
# Builds and runs every benchmark under Wine (code page 936, private
# display, throwaway prefix); each prints its own figures.
#   scripts/bench.sh [name ...]    e.g. scripts/bench.sh launch_bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
lorn_session bench-env
build=$LORN_RUN_BUILD
if [ "$LORN_WINEARCH" = win32 ]; then
  echo "Benchmarks of the shipped 32-bit build (PE32) under 32-bit Wine"
else
  echo "Benchmarks of the x86-64 twin under 64-bit Wine (this host runs 64-bit code only)"
fi

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$root"/bench/*.cpp; do
    name=$(basename "$src" .cpp)
    case "$name" in *_gui) continue ;; esac
    names+=("$name")
  done
fi
for name in "${names[@]}"; do
  echo "== $name =="
  if [ "$name" = log_bench ]; then
    # Its log lines go to a file, as measured; the figures to the terminal.
    "$LORN_SCRIPTS/wine-run" "$build/bin/$name.exe" </dev/null 2>&1 >"$build/log_bench.out" | tr -d '\r'
  else
    "$LORN_SCRIPTS/wine-run" "$build/bin/$name.exe" </dev/null 2>&1 | tr -d '\r'
  fi
done
