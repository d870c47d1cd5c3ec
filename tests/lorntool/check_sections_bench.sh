#!/usr/bin/env bash
# Prints how long check and dump take on a game folder whose lornRun.ini has
# N sections (one listed component, N-1 sections no key names), for each N
# given: time that grows as N does, not as N squared.
# Usage: check_sections_bench.sh LORNTOOL [N...]
set -eu
tool=$1; shift
[ $# -gt 0 ] || set -- 10000 40000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in "$@"; do
  dir="$work/game$n"
  mkdir -p "$dir"
  {
    printf '[ModuleName]\r\n1=S1\r\n'
    for ((i = 1; i <= n; i++)); do
      printf '[S%d]\r\ntype=regread\r\npath=SOFTWARE\\S%d\r\nexe=s.exe\r\n' "$i" "$i"
    done
    printf '[ChineseName]\r\n'
    for ((i = 1; i <= n; i++)); do printf 'S%d=Section %d\r\n' "$i" "$i"; done
  } >"$dir/lornRun.ini"
  printf '[Option]\r\nexe=game.exe\r\n' >"$dir/Start.ini"
  for command in check dump; do
    start=$(date +%s.%N)
    "$tool" "$command" "$dir" >/dev/null || true
    end=$(date +%s.%N)
    printf '%s, %d sections: %.2f s\n' "$command" "$n" "$(echo "$end - $start" | bc)"
  done
done
