#!/usr/bin/env bash
# ThreadSanitizer over every test label of the server: ozsvc and the test
# programs are built a second time with -fsanitize=thread in build-tsan
# (without the desktop program and the benchmarks) and every label runs
# there. A race report fails the job, whether a test program wrote it or an
# ozsvc that a test started; the few reports that are not this code base's
# to mend are listed, with their reasons, in scripts/tsan-suppressions.txt.
#
# To stay within the CI's time on a 2-core machine, the build is -O1 with
# line tables only (the test programs' compile time halves), and each run
# takes one of two shares of the tests: every other test, so that every
# label has tests in both, the share alternating by the day of the year.
# OZ_TSAN_SHARE=N/M runs the N-th of every M tests; OZ_TSAN_SHARE=1/1 all.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$BUILD_DIR" -G Ninja -DOZ_SANITIZE=thread -DOZ_BUILD_DESKTOP=OFF -DOZ_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1" ${OZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="log_path=$reports/tsan halt_on_error=0 second_deadlock_stack=1 history_size=4 \
suppressions=$PWD/scripts/tsan-suppressions.txt"
day=$(date +%j)
share=${OZ_TSAN_SHARE:-$((10#$day % 2 + 1))/2}
echo "ThreadSanitizer: share $share of the tests"
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900 \
      -I "${share%/*},,${share#*/}" || status=1
if compgen -G "$reports/tsan.*" >/dev/null; then
    echo "ThreadSanitizer reports:"
    cat "$reports"/tsan.*
    status=1
fi
exit $status
