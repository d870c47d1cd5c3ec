# Before the developer guide: its commands run in the checkout, on the
# build the test run has just made and tested, so they build nothing new
# and must not run the whole suite again. Its ctest commands therefore run
# a few quick tests of each suite (one unit test, one end-to-end test, one
# lorntool test: enough to show that the build, the Wine prefix, the
# emulator and the locale work as the guide says), and the decoder's fuzz
# run lasts seconds. A ctest that runs no test at all fails.
cd "$LORN"
if [ "$(cd "$LORN_BUILD_DIR" && pwd)" != "$LORN/build" ]; then
  echo "developer-guide: the guide builds in build/, this run's build is $LORN_BUILD_DIR"
  return 1
fi
LORN_GUIDE_CTEST_SUBSET=${LORN_GUIDE_CTEST_SUBSET:-'PathMacros\.ExpansionRules$|Launch\.MissingListShowsTheErrorAndStartsNothing$|Examples\.ReferenceExampleHoldsEveryRecordTypeAndRoundTrips$'}
ctest() {
  local out status=0
  out=$(command ctest "$@" -R "$LORN_GUIDE_CTEST_SUBSET" 2>&1) || status=$?
  printf '%s\n' "$out"
  if ! grep -q 'tests passed' <<<"$out"; then
    echo "developer-guide: ctest $* ran no test"
    return 1
  fi
  return $status
}
export LORN_FUZZ_SECONDS=5
echo "ctest runs: $LORN_GUIDE_CTEST_SUBSET; LORN_FUZZ_SECONDS=$LORN_FUZZ_SECONDS"
