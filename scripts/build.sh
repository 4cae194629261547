#!/usr/bin/env bash
# Configures and builds into build/ (programs in build/bin).
# Usage: build.sh [target ...]   (default: everything); OZ_JOBS sets the
# number of compile jobs (default: one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja ${OZ_CMAKE_ARGS:-} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" --parallel "${OZ_JOBS:-$(nproc)}" "${targets[@]}"
