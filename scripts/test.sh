#!/usr/bin/env bash
# Installs what is missing, builds both Windows builds, and runs every test:
# the Wine suite (code page 936, a private X display, a throwaway prefix) on
# the PE32 build where this host runs 32-bit code and on its x86-64 twin
# always, each build's end-to-end suite again under the English (1252) and
# Japanese (932) code pages, the native check of the PE32 launcher, the native tests and fuzz
# runs, the Authenticode signing tests, and the guides of docs/ followed
# command by command. Arguments go to ctest and run only those Wine tests.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
lorn_prepare || exit 1
build=$LORN_BUILD_DIR
echo "set-up and build: ${SECONDS} s"

if lorn_host_runs_32bit; then
  arches=(win32 win64)
  echo "host: runs 32-bit code: the Wine suite runs on the PE32 build and on its x86-64 twin"
else
  arches=(win64)
  echo "host: runs 64-bit code only (no 32-bit Wine): the Wine suite runs on the x86-64 twin," \
    "the PE32 launcher is checked as a file"
fi
for arch in "${arches[@]}"; do
  lorn_check_wine "$arch" || { echo "tests: 0 passed, 1 failed"; exit 1; }
done

status=0
ctest_logs=()
# Under Wine a test starts real processes in a real prefix, and once in a
# long while one is lost on the way (seen once in dozens of runs: an
# ordinary launch whose game never wrote its start; not again in 60 tries,
# under load or not). Each Wine test gets a second try; one that fails
# twice fails the run, and every test that needed the second try is named
# at the end.

# The whole Wine suite of one build, in its own prefix and display.
run_wine_suite() {
  local arch=$1
  local dir
  dir=$(lorn_arch_build "$build" "$arch")
  local log=$dir/test-run.log
  echo "== Wine suite: $arch ($dir) =="
  (
    export LORN_WINEARCH=$arch
    trap wine_env_stop EXIT
    wine_env_start "$dir/test-env" || exit 1
    cd "$dir" && ctest --output-on-failure --timeout 600 --repeat until-pass:2 "${@:2}"
  ) 2>&1 | tee "$log" || true
  grep -q '100% tests passed' "$log" || status=1
  ctest_logs+=("$log")
}
# The end-to-end suite of one build again under another Windows language:
# the system locale decides Wine's ANSI code page, which is checked first.
run_e2e_locale() {
  local arch=$1 locale=$2 codePage=$3
  local dir
  dir=$(lorn_arch_build "$build" "$arch")
  local log=$dir/e2e-run-$locale.log
  echo "== End-to-end suite: $arch under $locale (code page $codePage) =="
  (
    export LORN_WINEARCH=$arch LORN_LOCALE=$locale
    trap wine_env_stop EXIT
    wine_env_start "$dir/test-env-$locale" || exit 1
    local emulator=wine-run
    [ "$arch" = win64 ] && emulator=wine-run64
    got=$("$LORN_SCRIPTS/$emulator" "$dir/bin/code_page.exe" </dev/null | tr -d '\r')
    echo "Wine under $locale: $got"
    if [ "$got" != "code page $codePage" ]; then
      echo "expected code page $codePage: the locale $locale is missing (scripts/setup.sh makes it)"
      exit 1
    fi
    cd "$dir" && ctest -L e2e --output-on-failure --timeout 600 --repeat until-pass:2
  ) 2>&1 | tee "$log" || true
  grep -q '100% tests passed' "$log" || status=1
  ctest_logs+=("$log")
}
for arch in "${arches[@]}"; do
  run_wine_suite "$arch" "$@"
  if [ $# -eq 0 ]; then
    run_e2e_locale "$arch" en_US.UTF-8 1252
    run_e2e_locale "$arch" ja_JP.UTF-8 932
  fi
done

if [ $# -eq 0 ]; then
  # The shipped PE32 launcher read as a file: machine, subsystem, imports
  # and resources.
  echo "== PE32 launcher.exe, checked natively =="
  (cd "$build/pe-native" && ctest --output-on-failure) 2>&1 | tee "$build/pe-run.log" || true
  grep -q '100% tests passed' "$build/pe-run.log" || status=1
  ctest_logs+=("$build/pe-run.log")

  # lorntool's native build: its tests and fuzz runs of dump and check, the
  # text-form reader and the project reader.
  echo "== lorntool, native =="
  (cd "$build/lorntool-native" && ctest --output-on-failure) 2>&1 \
    | tee "$build/lorntool-native-run.log" || true
  grep -q '100% tests passed' "$build/lorntool-native-run.log" || status=1
  ctest_logs+=("$build/lorntool-native-run.log")

  echo "== script decoder, native =="
  native_status=0
  bash "$root/scripts/native-tests.sh" 2>&1 | tee "$build/native-run.log" || true
  grep -q 'native: fuzz run found nothing' "$build/native-run.log" || native_status=1

  # Authenticode signing: scripts/sign.sh and the build's signing option,
  # with a throwaway certificate, on copies of the built programs.
  echo "== Authenticode signing =="
  sign_status=0
  bash "$root/tests/sign/sign_test.sh" 2>&1 | tee "$build/sign-run.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || sign_status=1

  # The guides of docs/, followed from an empty folder as a reader would
  # (tests/guides/follow.sh): every shell command they show runs, on the
  # builds tested above, and what they say it prints is compared. The
  # follower's own test first; then each guide counts as one test, its whole
  # run in guide-NAME.log.
  echo "== Guides =="
  guides_passed=0 guides_failed=0
  if bash "$root/tests/guides/follow_test.sh"; then
    guides_passed=1
  else
    guides_failed=1
  fi
  for guide in "$root"/docs/*.md; do
    name=$(basename "$guide" .md)
    if [ "$name" = developer-guide ] && [ "$build" != "$root/build" ]; then
      echo "guide $name: not followed: its commands build in build/, this run's build is $build"
      continue
    fi
    if timeout 1200 bash "$root/tests/guides/follow.sh" "$guide" >"$build/guide-$name.log" 2>&1; then
      tail -n 1 "$build/guide-$name.log"
      guides_passed=$((guides_passed + 1))
    else
      tail -n 60 "$build/guide-$name.log"
      echo "guide $name: FAILED (the whole run: $build/guide-$name.log)"
      guides_failed=$((guides_failed + 1))
    fi
  done
fi

# One closing line for the whole run: every ctest run, the native decoder
# tests, its fuzz run counted as one test, the signing tests, and one test
# per guide.
read -r passed failed < <(awk '
  /tests passed, [0-9]+ tests failed out of/ { f += $4; t += $NF }
  END { print t - f, f + 0 }' "${ctest_logs[@]}")
if [ $# -eq 0 ]; then
  read -r np nf < <(awk '
    /\[  PASSED  \] [0-9]+ test/ { p += $4 }
    /\[  FAILED  \] [0-9]+ test/ { f += $4 }
    END { print p + 0, f + 0 }' "$build/native-run.log" "$build/sign-run.log")
  passed=$((passed + np)); failed=$((failed + nf))
  if [ $native_status -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  # A signing run that failed without its summary counts as one failure.
  if [ "$sign_status" -ne 0 ]; then
    status=1
    grep -q '^\[  FAILED  \] [0-9]* test' "$build/sign-run.log" || failed=$((failed + 1))
  fi
  passed=$((passed + guides_passed)); failed=$((failed + guides_failed))
fi
# A suite that never reached its summary counts as one failure.
if [ $status -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
[ "$failed" -eq 0 ] || status=1
retried=$(awk '/Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)/ { print $4 }' \
  "${ctest_logs[@]}" | sort -u | tr '\n' ' ')
[ -z "$retried" ] || [ "$failed" -ne 0 ] || echo "failed once, passed on the second try: $retried"
echo "whole run: ${SECONDS} s"
echo "tests: $passed passed, $failed failed"
exit $status
