#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under Wine with code
# page 936 and a private X display, in a throwaway prefix.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
lorn_prepare || exit 1
build=$LORN_BUILD_DIR
trap wine_env_stop EXIT
wine_env_start "$build/test-env" || exit 1

status=0
log=$build/test-run.log
(cd "$build" && ctest --output-on-failure --timeout 600 "$@") 2>&1 | tee "$log" || true
grep -q '100% tests passed' "$log" || status=1

native_status=0
if [ -x "$root/scripts/native-tests.sh" ] && [ $# -eq 0 ]; then
  bash "$root/scripts/native-tests.sh" 2>&1 | tee "$build/native-run.log" || true
  grep -q 'native: fuzz run found nothing' "$build/native-run.log" || native_status=1
fi

# One closing line for the whole run: the Windows tests under Wine, the
# native tests, and the fuzz run counted as one test.
read -r passed failed < <(awk '
  /tests passed, [0-9]+ tests failed out of/ { f += $4; t += $NF }
  END { print t - f, f }' "$log")
if [ -f "$build/native-run.log" ] && [ $# -eq 0 ]; then
  read -r np nf < <(awk '
    /\[  PASSED  \] [0-9]+ test/ { p += $4 }
    /\[  FAILED  \] [0-9]+ test/ { f += $4 }
    END { print p + 0, f + 0 }' "$build/native-run.log")
  passed=$((passed + np)); failed=$((failed + nf))
  if [ $native_status -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
fi
# lorntool's native build: its tests and a fuzz run of dump and check.
if [ -d "$build/lorntool-native" ]; then
  (cd "$build/lorntool-native" && ctest --output-on-failure "$@") 2>&1 \
    | tee "$build/lorntool-native-run.log" || true
  read -r tp tf < <(awk '
    /tests passed, [0-9]+ tests failed out of/ { f += $4; t += $NF }
    END { print t - f, f + 0 }' "$build/lorntool-native-run.log")
  passed=$((passed + tp)); failed=$((failed + tf))
fi
[ "$failed" -eq 0 ] || status=1
[ $native_status -eq 0 ] || status=1
echo "tests: $passed passed, $failed failed"
exit $status
