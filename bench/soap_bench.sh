#!/usr/bin/env bash
# Request cost of the ONVIF side against nginx serving the same bytes, both
# measured in one run with wrk over one keep-alive connection:
#   ozsvc: media GetProfiles with HTTP Digest, authentication on;
#   nginx: the same reply bytes as a static file behind auth_basic.
# Prints each round's requests per second and the ratio ozsvc / nginx, then
# the median ratio and the spread of the rounds.
#
# Usage: bench/soap_bench.sh [-r ROUNDS] [-d SECONDS] [-s SERVER_CPUS] [-w WRK_CPUS]
# (after building ozsvc). Needs wrk (with LuaJIT's ffi), nginx (nginx-light),
# curl and libcrypto. As root the servers and wrk run in a network namespace
# of their own, so ozsvc's discovery messages stay there.
#
# The rounds alternate which server goes first; both servers are pinned to
# the same CPUs (-s, "2,3" by default) and wrk to others (-w, "4"), so that
# a loaded machine weighs on both alike.
#
# Both servers are asked for keep-alive in so many words: ozsvc closes an
# HTTP/1.1 connection whose request does not ask for it.
# ozsvc is asked as real clients ask: the first request is answered with a
# challenge, then every request carries a Digest answer with qop=auth, the
# next nc and its own response; when the server renews its nonce (stale=true)
# the client answers the new one. The nginx client computes an MD5 of the
# same length per request too, so both clients do the same work. Only 200
# answers count; a 401 other than the first challenge or a renewal, or any
# other status, makes the round fail loudly.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=3
SECONDS_PER_RUN=5
SERVER_CPUS=2,3
WRK_CPUS=4
while getopts "r:d:s:w:" o; do
    case $o in
    r) ROUNDS=$OPTARG ;;
    d) SECONDS_PER_RUN=$OPTARG ;;
    s) SERVER_CPUS=$OPTARG ;;
    w) WRK_CPUS=$OPTARG ;;
    *) echo "usage: $0 [-r ROUNDS] [-d SECONDS] [-s SERVER_CPUS] [-w WRK_CPUS]" >&2; exit 2 ;;
    esac
done

OZSVC=${OZSVC:-build/bin/ozsvc}
for p in wrk nginx curl md5sum taskset; do
    command -v "$p" >/dev/null || { echo "$p is missing (apt-get install wrk nginx-light curl)" >&2; exit 1; }
done
[ -x "$OZSVC" ] || { echo "build ozsvc first: bash scripts/build.sh ozsvc" >&2; exit 1; }
OZSVC=$(realpath "$OZSVC")

WORK=$(mktemp -d)
NS=""
OZ_PID=""
NG_PID=""
cleanup() {
    [ -n "$OZ_PID" ] && kill "$OZ_PID" 2>/dev/null && wait "$OZ_PID" 2>/dev/null || true
    [ -n "$NG_PID" ] && kill "$NG_PID" 2>/dev/null && wait "$NG_PID" 2>/dev/null || true
    [ -n "$NS" ] && ip netns delete "$NS" 2>/dev/null || true
    [ -n "${KEEP_WORK:-}" ] && echo "kept $WORK" >&2 || rm -rf "$WORK"
}
trap cleanup EXIT

IN=()
if [ "$(id -u)" = 0 ] && command -v ip >/dev/null; then
    NS="ozsoapbench$$"
    ip netns add "$NS"
    ip -n "$NS" link set lo up
    IN=(ip netns exec "$NS")
fi

OZ_PORT=18631
NG_PORT=18632
USER_NAME=admin
PASSWORD=bench-pw-$$

mkdir -p "$WORK/oz/html" "$WORK/ng/www"
echo ok >"$WORK/oz/html/main.html"
cat >"$WORK/oz/onvif.cfg" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<config>
  <server_ip>127.0.0.1</server_ip>
  <http_port>$OZ_PORT</http_port>
  <need_auth>1</need_auth>
  <log_enable>0</log_enable>
  <network><DiscoveryMode>NonDiscoverable</DiscoveryMode></network>
  <HashingAlgorithm md5="1" sha256="1"/>
  <user><username>$USER_NAME</username><password>$PASSWORD</password><userlevel>Administrator</userlevel><fixed>false</fixed></user>
</config>
EOF
(cd "$WORK/oz" && exec "${IN[@]}" taskset -c "$SERVER_CPUS" "$OZSVC" >"$WORK/oz/out" 2>&1) &
OZ_PID=$!

wait_port() {
    for _ in $(seq 1 100); do
        "${IN[@]}" curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
        sleep 0.1
    done
    echo "nothing answers on port $1" >&2
    return 1
}
wait_port $OZ_PORT

URI=/onvif/media_service
BODY='<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><trt:GetProfiles xmlns:trt="http://www.onvif.org/ver10/media/wsdl"/></s:Body></s:Envelope>'
md5() { printf '%s' "$1" | md5sum | cut -c1-32; }
HA1=$(md5 "$USER_NAME:tovarindesoft:$PASSWORD")

# The reply bytes, for nginx to serve.
"${IN[@]}" curl -s -f --digest -u "$USER_NAME:$PASSWORD" -H 'Content-Type: application/soap+xml' \
    --data-binary "$BODY" -o "$WORK/ng/www/profiles.xml" "http://127.0.0.1:$OZ_PORT$URI" ||
    { echo "ozsvc does not answer GetProfiles with Digest" >&2; exit 1; }
REPLY_BYTES=$(stat -c %s "$WORK/ng/www/profiles.xml")

# The password in plain text: checking it costs nginx next to nothing (an
# apr1 or crypt hash would cost it more than the whole Digest check).
printf '%s:{PLAIN}%s\n' "$USER_NAME" "$PASSWORD" >"$WORK/ng/htpasswd"
cat >"$WORK/ng/nginx.conf" <<EOF
worker_processes 1;
daemon off;
error_log $WORK/ng/error.log;
pid $WORK/ng/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/soap+xml;
  server {
    listen 127.0.0.1:$NG_PORT;
    location / {
      auth_basic "bench";
      auth_basic_user_file $WORK/ng/htpasswd;
      root $WORK/ng/www;
    }
  }
}
EOF
# nginx's worker runs as another user when started by root.
chmod a+rx "$WORK" "$WORK/ng" "$WORK/ng/www"
chmod a+r "$WORK/ng/htpasswd" "$WORK/ng/www/profiles.xml"
"${IN[@]}" taskset -c "$SERVER_CPUS" nginx -c "$WORK/ng/nginx.conf" -p "$WORK/ng" >"$WORK/ng/out" 2>&1 &
NG_PID=$!
wait_port $NG_PORT || { cat "$WORK/ng/out" "$WORK/ng/error.log" >&2; exit 1; }
BASIC=$(printf '%s:%s' "$USER_NAME" "$PASSWORD" | base64)
"${IN[@]}" curl -s -f -o /dev/null -H "Authorization: Basic $BASIC" "http://127.0.0.1:$NG_PORT/profiles.xml" ||
    { echo "nginx does not serve the reply" >&2; cat "$WORK/ng/error.log" >&2; exit 1; }

# What both clients share: the MD5 through LuaJIT's ffi, and the count of
# answers that are not 200 and not expected, read back when wrk is done.
cat >"$WORK/common.lua" <<'EOF'
local ffi = require("ffi")
ffi.cdef [[ unsigned char *MD5(const unsigned char *d, size_t n, unsigned char *md); ]]
local crypto = ffi.load("libcrypto.so.3")
local md = ffi.new("unsigned char[16]")
function md5hex(s)
    crypto.MD5(s, #s, md)
    return string.format("%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
        md[0], md[1], md[2], md[3], md[4], md[5], md[6], md[7],
        md[8], md[9], md[10], md[11], md[12], md[13], md[14], md[15])
end
bad = 0
local threads = {}
function setup(thread) table.insert(threads, thread) end
function done(summary, latency, requests)
    local b = 0
    for _, t in ipairs(threads) do b = b + t:get("bad") end
    local ok = summary.requests - summary.errors.status
    io.write(string.format("ok_per_s %.1f\nbad %d\nchallenges %d\n", ok / (summary.duration / 1e6), b,
        summary.errors.status))
end
EOF
cat >"$WORK/oz.lua" <<EOF
dofile("$WORK/common.lua")
local user, ha1, uri, body = "$USER_NAME", "$HA1", "$URI", [[$BODY]]
EOF
cat >>"$WORK/oz.lua" <<'EOF'
local ha2 = md5hex("POST:" .. uri)
-- A client nonce of its own per server nonce: a new run must not repeat
-- the answers of the run before on a nonce still in force.
math.randomseed(os.time() * 1000 + math.floor(os.clock() * 1e6))
local function new_cnonce() return string.format("%08x%08x", math.random(0, 0x7fffffff), math.random(0, 0x7fffffff)) end
local nonce, nc, cnonce = nil, 0, new_cnonce()
local answered = false   -- the last request carried an answer to the nonce in force
function request()
    local h = {["Content-Type"] = "application/soap+xml; charset=utf-8", ["Connection"] = "keep-alive"}
    answered = nonce ~= nil
    if nonce then
        nc = nc + 1
        local ncs = string.format("%08x", nc)
        local r = md5hex(ha1 .. ":" .. nonce .. ":" .. ncs .. ":" .. cnonce .. ":auth:" .. ha2)
        h["Authorization"] = 'Digest username="' .. user .. '", realm="tovarindesoft", nonce="' .. nonce ..
            '", uri="' .. uri .. '", qop=auth, nc=' .. ncs .. ', cnonce="' .. cnonce .. '", response="' .. r .. '"'
    end
    return wrk.format("POST", uri, h, body)
end
function response(status, headers, body)
    if status == 200 then return end
    local fresh, stale
    for k, v in pairs(headers) do
        if k:lower() == "www-authenticate" then
            fresh = v:match('nonce="([^"]*)"')
            stale = v:find("stale=true", 1, true) ~= nil
        end
    end
    -- Unexpected: not a challenge, or a refusal of an answer that was not
    -- a renewal of the nonce.
    if status ~= 401 or not fresh or (answered and not stale) then bad = bad + 1 end
    if fresh ~= nonce then nonce, nc, cnonce = fresh, 0, new_cnonce() end
end
EOF
cat >"$WORK/ng.lua" <<EOF
dofile("$WORK/common.lua")
local ha1 = "$HA1"
local basic = "Basic $BASIC"
EOF
cat >>"$WORK/ng.lua" <<'EOF'
local nc = 0
local h = {["Authorization"] = basic, ["Connection"] = "keep-alive"}
function request()
    nc = nc + 1
    -- The same client work as the Digest answer, thrown away.
    md5hex(ha1 .. ":" .. ha1 .. ":" .. string.format("%08x", nc) .. ":6f7a62656e63686f:auth:" .. ha1)
    return wrk.format("GET", "/profiles.xml", h)
end
function response(status, headers, body)
    if status ~= 200 then bad = bad + 1 end
end
EOF

# CPU ticks (user + system, all threads) the process has used.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# "REQ/S US" of one wrk run: 200 answers per second and the server's CPU
# microseconds per answer (process PID); fails on any unexpected answer.
rate() {
    local out t0 t1
    t0=$(ticks "$3")
    out=$("${IN[@]}" taskset -c "$WRK_CPUS" wrk -t1 -c1 -d"${SECONDS_PER_RUN}s" -s "$1" "$2")
    t1=$(ticks "$3")
    if ! grep -q '^bad 0$' <<<"$out"; then
        echo "unexpected answers from $2:" >&2
        echo "$out" >&2
        exit 1
    fi
    [ -n "${KEEP_WORK:-}" ] && echo "$out" >&2
    awk -v dt=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v s="$SECONDS_PER_RUN" '/^ok_per_s/ {
        printf "%s %.1f\n", $2, ($2 > 0 ? dt * 1e6 / hz / ($2 * s) : 0)}' <<<"$out"
}

# nginx's worker, the one process that answers.
NG_WORKER=$(cat "/proc/$NG_PID/task/$NG_PID/children" | awk '{print $1}')
[ -n "$NG_WORKER" ] || { echo "no nginx worker" >&2; exit 1; }

echo "reply: $REPLY_BYTES bytes; $ROUNDS rounds of ${SECONDS_PER_RUN}s, one keep-alive connection each"
ratios=()
cpu_ratios=()
for r in $(seq 1 "$ROUNDS"); do
    if [ $((r % 2)) = 1 ]; then
        oz=$(rate "$WORK/oz.lua" "http://127.0.0.1:$OZ_PORT$URI" "$OZ_PID")
        ng=$(rate "$WORK/ng.lua" "http://127.0.0.1:$NG_PORT/profiles.xml" "$NG_WORKER")
    else
        ng=$(rate "$WORK/ng.lua" "http://127.0.0.1:$NG_PORT/profiles.xml" "$NG_WORKER")
        oz=$(rate "$WORK/oz.lua" "http://127.0.0.1:$OZ_PORT$URI" "$OZ_PID")
    fi
    read -r oz_rate oz_us <<<"$oz"
    read -r ng_rate ng_us <<<"$ng"
    ratio=$(awk -v a="$oz_rate" -v b="$ng_rate" 'BEGIN {printf "%.3f", a / b}')
    cpu_ratio=$(awk -v a="$oz_us" -v b="$ng_us" 'BEGIN {printf "%.3f", (b > 0 ? a / b : 0)}')
    ratios+=("$ratio")
    cpu_ratios+=("$cpu_ratio")
    printf 'round %d: ozsvc %7.0f req/s %6.1f CPU us/req   nginx %7.0f req/s %6.1f CPU us/req   ratio %s (CPU %s)\n' \
        "$r" "$oz_rate" "$oz_us" "$ng_rate" "$ng_us" "$ratio" "$cpu_ratio"
done
summary() {
    sort -n | awk -v what="$1" '{v[NR] = $1} END {
        printf "%s: median %.3f, spread %.3f .. %.3f\n", what, v[int((NR + 1) / 2)], v[1], v[NR]}'
}
printf '%s\n' "${ratios[@]}" | summary "req/s ratio ozsvc/nginx"
printf '%s\n' "${cpu_ratios[@]}" | summary "CPU per request ratio ozsvc/nginx"
