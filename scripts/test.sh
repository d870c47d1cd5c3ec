#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under Wine with code
# page 936 and a private X display, in a throwaway prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
lorn_prepare
build=$LORN_BUILD_DIR
trap wine_env_stop EXIT
wine_env_start "$build/test-env"

status=0
(cd "$build" && ctest --output-on-failure --timeout 600 "$@") || status=$?

if [ -x "$root/scripts/native-tests.sh" ]; then
  bash "$root/scripts/native-tests.sh" || status=$?
fi
exit $status
