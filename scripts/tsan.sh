#!/usr/bin/env bash
# ThreadSanitizer over every test label of the server: ozsvc and the test
# programs are built a second time with -fsanitize=thread in build-tsan
# (without the desktop program and the benchmarks) and every label runs
# there. A race report fails the job, whether a test program wrote it or an
# ozsvc that a test started; the few reports that are not this code base's
# to mend are listed, with their reasons, in scripts/tsan-suppressions.txt.
#
# OZ_TSAN_SHARE=N/M runs the N-th of every M tests (every label keeps some
# of its tests in each share); the default runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$BUILD_DIR" -G Ninja -DOZ_SANITIZE=thread -DOZ_BUILD_DESKTOP=OFF -DOZ_BUILD_BENCH=OFF \
      ${OZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="log_path=$reports/tsan halt_on_error=0 second_deadlock_stack=1 history_size=4 \
suppressions=$PWD/scripts/tsan-suppressions.txt"
share=()
if [[ -n "${OZ_TSAN_SHARE:-}" ]]; then
    share=(-I "${OZ_TSAN_SHARE%/*},,${OZ_TSAN_SHARE#*/}")
fi
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900 "${share[@]}" || status=1
if compgen -G "$reports/tsan.*" >/dev/null; then
    echo "ThreadSanitizer reports:"
    cat "$reports"/tsan.*
    status=1
fi
exit $status
