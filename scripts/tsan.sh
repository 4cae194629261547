#!/usr/bin/env bash
# ThreadSanitizer over every test label of the server: ozsvc and the test
# programs are built a second time with -fsanitize=thread in build-tsan
# (without the desktop program and the benchmarks) and every label runs
# there. A race report fails the job, whether a test program wrote it or an
# ozsvc that a test started: a test program's own report goes to its
# standard error and fails the test it ran (ctest shows it with that test's
# output); a started program's report goes to a file, printed at the end
# with the program's name and pid, and fails the job, not the test that
# started it (the race is the server's, whatever the test checked). The
# few reports that are not this code base's to mend are listed, with their
# reasons, in scripts/tsan-suppressions.txt.
#
# To stay within the CI's time on a 2-core machine, the build is -O1 with
# line tables only (the test programs' compile time halves), and each run
# takes one of OZ_TSAN_SHARES shares of the tests (3 by default): every
# third test, so that every label of three tests or more has tests in each
# share. Measured on 4 cores of a loaded 8-core machine, the build and half
# of the tests took 14.3 CPU-minutes beside the ordinary run's 30. The share
# follows the number of commits of the checkout: a run is the same for the
# same commit, and consecutive commits take the shares in turn, so every
# test runs within that many commits (a shallow clone counts its depth; a
# tree without git takes the day of the year instead).
# OZ_TSAN_SHARE=N/M runs the N-th of every M tests by hand; 1/1 runs all.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$BUILD_DIR" -G Ninja -DOZ_SANITIZE=thread -DOZ_BUILD_DESKTOP=OFF -DOZ_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1" ${OZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" --parallel "${OZ_JOBS:-$(nproc)}"

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="log_path=$reports/tsan halt_on_error=0 second_deadlock_stack=1 history_size=4 \
suppressions=$PWD/scripts/tsan-suppressions.txt"
shares=${OZ_TSAN_SHARES:-3}
turn=$(git rev-list --count HEAD 2>/dev/null || echo $((10#$(date +%j))))
share=${OZ_TSAN_SHARE:-$((turn % shares + 1))/$shares}
echo "ThreadSanitizer: share $share of the tests"
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900 \
      -I "${share%/*},,${share#*/}" || status=1
if compgen -G "$reports/tsan.*" >/dev/null; then
    echo "ThreadSanitizer reports of programs the tests started:"
    for f in "$reports"/tsan.*; do
        exe=$(grep -m1 -o '([^ ()+]*+0x' "$f" | sed 's/^(//; s/+0x$//')
        echo "---- ${exe:-a program}, pid ${f##*.}"
        cat "$f"
    done
    status=1
fi
exit $status
