#!/usr/bin/env bash
# The tool publishers run: no sanitizer runtime in it, and its documented
# exit codes also where a sanitizer's leak check could not run (under a
# tracer). Arguments: the shipped tool, the sanitizer build of it, and the
# exit code that build gives for a sanitizer report (both empty when the
# tests are built without sanitizers).
set -u
shipped=$1 sanitized=${2:-} report=${3:-}
status=0
fail() { echo "FAIL: $*"; status=1; }

if grep -a -q -e __asan_init -e __ubsan_handle -e __lsan_ "$shipped"; then
  fail "$shipped holds a sanitizer runtime"
fi
if [ -n "$sanitized" ] && ! grep -a -q __asan_init "$sanitized"; then
  fail "$sanitized is no sanitizer build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A script cut short inside its first record: invalid input, exit code 2.
printf '\x00\x00\x00\x30\x00\x00\x00\x01\x00\x00\x00\x20\x00\x00\x00\x01' >"$work/trunc.lorn"

expect() {
  local want=$1; shift
  local got=0
  "$@" >"$work/out" 2>&1 </dev/null || got=$?
  if [ "$got" -ne "$want" ]; then
    fail "exit code $got, not $want: $*"
    head -n 5 "$work/out"
  fi
}
expect 2 "$shipped" check "$work/trunc.lorn"
expect 3 "$shipped" check "$work/missing.lorn"
expect 3 "$shipped" frobnicate
if command -v strace >/dev/null; then
  expect 2 strace -f -o /dev/null "$shipped" check "$work/trunc.lorn"
  expect 3 strace -f -o /dev/null "$shipped" check "$work/missing.lorn"
  # The sanitizer build's leak check cannot run under a tracer: that is a
  # sanitizer's report, told apart from every exit code of the tool.
  [ -z "$sanitized" ] || expect "$report" strace -f -o /dev/null "$sanitized" check "$work/trunc.lorn"
else
  echo "strace is not installed: the runs under a tracer are left out"
fi
exit $status
