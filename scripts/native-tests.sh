#!/usr/bin/env bash
# Native Linux build of the deployment script decoder (codec, record
# layouts, list) with AddressSanitizer and UndefinedBehaviorSanitizer: its
# unit tests, then a bounded libFuzzer run seeded with encoder-written
# scripts. test.sh runs this after ctest.
#   LORN_FUZZ_SECONDS  length of the fuzz run (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${LORN_BUILD_DIR:-$root/build}/native
mkdir -p "$out"
cxx=${LORN_NATIVE_CXX:-clang++}
flags=(-std=c++17 -g -O1 -Wall -Wextra -Werror -fno-omit-frame-pointer
       -Wno-ignored-attributes  # log/Log.h asks for gnu_printf, which clang lacks
       -fsanitize=address,undefined -fno-sanitize-recover=all -I"$root" -I"$root/tests")
decoder=("$root/deploy/Codec.cpp" "$root/deploy/SerialList.cpp" "$root/deploy/DeployAction.cpp"
         "$root/io/DataBuf.cpp" "$root/base/Unicode.cpp" "$root/tools/lorntool/native/NativeLog.cpp")

echo "native: building the script decoder's tests"
gtest=/usr/src/googletest/googletest
if [ ! -f "$out/libgtest.a" ]; then
  "$cxx" -std=c++17 -O1 -g -fsanitize=address,undefined -I"$gtest/include" -I"$gtest" \
    -c "$gtest/src/gtest-all.cc" -o "$out/gtest-all.o"
  "$cxx" -std=c++17 -O1 -g -fsanitize=address,undefined -I"$gtest/include" -I"$gtest" \
    -c "$gtest/src/gtest_main.cc" -o "$out/gtest_main.o"
  ar rcs "$out/libgtest.a" "$out/gtest-all.o" "$out/gtest_main.o"
fi
"$cxx" "${flags[@]}" -I"$gtest/include" "${decoder[@]}" \
  "$root/tests/unit/Codec_ut.cpp" "$root/tests/unit/ScriptFormat_ut.cpp" \
  "$out/libgtest.a" -pthread -o "$out/script_unit_tests"
"$out/script_unit_tests" --gtest_brief=1

echo "native: fuzzing the script decoder"
"$cxx" "${flags[@]}" "${decoder[@]}" "$root/tests/fuzz/make_seeds.cpp" -o "$out/make_seeds"
"$cxx" "${flags[@]}" -fsanitize=fuzzer "${decoder[@]}" "$root/tests/fuzz/script_fuzz.cpp" \
  -o "$out/script_fuzz"
rm -rf "$out/seeds" "$out/corpus"
mkdir -p "$out/seeds" "$out/corpus"
"$out/make_seeds" "$out/seeds"
# New inputs go to a scratch corpus; the seeds stay as the encoder wrote them.
# The run's log stays beside it; its end is shown when something is found.
if ! (cd "$out" && ./script_fuzz -max_total_time="${LORN_FUZZ_SECONDS:-60}" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus seeds >fuzz.log 2>&1); then
  tail -n 60 "$out/fuzz.log"
  echo "native: the fuzz run found a fault (input saved in $out)" >&2
  exit 1
fi
grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$out/fuzz.log"
echo "native: fuzz run found nothing"
