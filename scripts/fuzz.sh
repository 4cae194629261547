#!/usr/bin/env bash
# The libFuzzer targets: built alone with clang in build-fuzz (the server's
# code instrumented for coverage and checked by ASan and UBSan) and each run
# for OZ_FUZZ_SECONDS (20 by default), OZ_FUZZ_JOBS at a time (one a core),
# from seeds made of the tests' fixtures and the corpus earlier runs left in
# build-fuzz/corpus. A crash, leak or time-out fails the run; its input is
# kept as build-fuzz/crashes/<target>-crash-* (run the target with that file
# to see it again).
# Usage: scripts/fuzz.sh [target...]   (default: every target)
# Longer runs: OZ_FUZZ_SECONDS=600 bash scripts/fuzz.sh fuzz_soap
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${OZ_FUZZ_SECONDS:-20}
all=(fuzz_http_request fuzz_rtsp_request fuzz_soap fuzz_ws fuzz_wsd_probe fuzz_xml fuzz_text fuzz_ts
     fuzz_rtsp_response)
if (($#)); then targets=("$@"); else targets=("${all[@]}"); fi

# Only the fuzz targets and what they link; -O1 with line tables keeps the
# build short and the reports readable.
cmake -S . -B "$BUILD_DIR" -G Ninja -DOZ_FUZZ=ON -DOZ_BUILD_TESTS=OFF -DOZ_BUILD_BENCH=OFF -DOZ_BUILD_DESKTOP=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None \
      "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1" ${OZ_CMAKE_ARGS:-} >/dev/null
build=()
for t in "${targets[@]}"; do build+=(--target "$t"); done
cmake --build "$BUILD_DIR" --parallel "${OZ_JOBS:-$(nproc)}" "${build[@]}"

fx=tests/fixtures
seeds=$BUILD_DIR/seeds
rm -rf "$seeds"
# seed TARGET NAME PREFIX-BYTES FILE...: each file, after the prefix bytes
# (printf escapes) that choose the target's mode, as one seed.
seed() {
    local t=$1 name=$2 prefix=$3
    shift 3
    mkdir -p "$seeds/$t"
    local i=0 f
    for f in "$@"; do
        { printf "$prefix"; cat "$f"; } >"$seeds/$t/$name-$i"
        i=$((i + 1))
    done
}
# An HTTP POST around each SOAP body, as the npm onvif client sends it.
mkdir -p "$seeds/fuzz_http_request"
i=0
for f in "$fx"/foundation/soap/*.xml "$fx"/onvif/req_*.xml; do
    {
        printf 'POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n'
        printf 'Content-Type: application/soap+xml;charset=utf-8\r\nContent-Length: %d\r\n\r\n' "$(wc -c <"$f")"
        cat "$f"
    } >"$seeds/fuzz_http_request/soap-$i"
    i=$((i + 1))
done
# A SOAP body in the chunked coding, with an extension and a trailer, then a second request.
printf 'POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nContent-Type: application/soap+xml\r\n\r\n%b' \
    '19;x=y\r\n<s:Envelope><s:Body><tds:\r\n1F\r\nGetDeviceInformation/></s:Body>\r\n0d\r\n</s:Envelope>\r\n0\r\nT: v\r\n\r\nGET / HTTP/1.1\r\n\r\n' \
    >"$seeds/fuzz_http_request/chunked"
printf 'GET /onvif/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Digest username="admin", realm="tovarindesoft", nonce="0123456789ABCDEF", uri="/onvif/snapshot", algorithm=MD5, response="00", qop=auth, nc=00000001, cnonce="abcd"\r\n\r\n' \
    >"$seeds/fuzz_http_request/digest"
seed fuzz_rtsp_request client '\377' "$fx"/streaming/rtsp/*.txt
# The device service (1) and the media service (4) of the first byte.
seed fuzz_soap device '\001' "$fx"/foundation/soap/*.xml "$fx"/onvif/req_*.xml
seed fuzz_soap media '\004' "$fx"/foundation/soap/GetProfiles.xml "$fx"/foundation/soap/GetStreamUri.xml
seed fuzz_wsd_probe datagram '\000' "$fx"/onvif_core/wsd_*.xml
seed fuzz_xml soap '' "$fx"/foundation/soap/*.xml "$fx"/onvif/req_*.xml
seed fuzz_rtsp_response server '\002' "$fx"/relay/rtsp/*_*
# WebSocket frames: RTSP requests carried as a client masks them, a ping and a close.
mkdir -p "$seeds/fuzz_ws"
printf '\001\201\205\001\002\003\004igohn' >"$seeds/fuzz_ws/text"
printf '\377\211\200\001\002\003\004\210\202\000\000\000\000\003\350' >"$seeds/fuzz_ws/ping-close"
i=0
for f in "$fx"/streaming/rtsp/gst-*.txt; do
    n=$(wc -c <"$f")
    { printf '\020\202\176'; printf "\\$(printf %03o $((n >> 8)))\\$(printf %03o $((n & 255)))"; cat "$f"; } \
        >"$seeds/fuzz_ws/rtsp-$i"
    i=$((i + 1))
done

status=0
mkdir -p "$BUILD_DIR/crashes"
run() {
    local t=$1
    mkdir -p "$BUILD_DIR/corpus/$t" "$seeds/$t"
    local log=$BUILD_DIR/crashes/$t.log
    if "$BUILD_DIR/bin/$t" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$BUILD_DIR/crashes/$t-" "$BUILD_DIR/corpus/$t" "$seeds/$t" >"$log" 2>&1; then
        echo "$t: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs in ${SECONDS_EACH} s, no crash"
    else
        echo "$t: FAILED"
        grep -E '^==[0-9]+==|SUMMARY|^artifact_prefix|Test unit written' "$log" | head -20 || true
        return 1
    fi
}
jobs_max=${OZ_FUZZ_JOBS:-$(nproc)}
pids=()
for t in "${targets[@]}"; do
    run "$t" &
    pids+=($!)
    if ((${#pids[@]} >= jobs_max)); then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
