#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then
# every server test label again under ThreadSanitizer (scripts/tsan.sh),
# then the fuzz targets of what clients send the server, 20 s each
# (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
(cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 900)
bash scripts/tsan.sh
bash scripts/fuzz.sh fuzz_http_request fuzz_rtsp_request fuzz_soap fuzz_ws fuzz_wsd_probe
