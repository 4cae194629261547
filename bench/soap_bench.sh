#!/usr/bin/env bash
# Request cost of the ONVIF side against nginx serving the same bytes, both
# measured in one run with wrk over one keep-alive connection:
#   ozsvc: media GetProfiles with HTTP Digest, authentication on;
#   nginx: the same reply bytes as a static file behind auth_basic.
# Prints each round's requests per second and the ratio ozsvc / nginx, then
# the median ratio and the spread of the rounds.
#
# Usage: bench/soap_bench.sh [-r ROUNDS] [-d SECONDS]   (after building ozsvc)
# Needs wrk, nginx (nginx-light), curl and md5sum. As root the servers and
# wrk run in a network namespace of their own, so ozsvc's discovery
# messages stay there.
#
# Both servers are asked for keep-alive in so many words: ozsvc closes an
# HTTP/1.1 connection whose request does not ask for it.
# The Digest answer carries no qop, so one Authorization header serves every
# request and wrk needs no script logic per request; a non-2xx answer makes
# the round fail loudly.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=3
SECONDS_PER_RUN=5
while getopts "r:d:" o; do
    case $o in
    r) ROUNDS=$OPTARG ;;
    d) SECONDS_PER_RUN=$OPTARG ;;
    *) echo "usage: $0 [-r ROUNDS] [-d SECONDS]" >&2; exit 2 ;;
    esac
done

OZSVC=${OZSVC:-build/bin/ozsvc}
for p in wrk nginx curl md5sum; do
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
    rm -rf "$WORK"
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
(cd "$WORK/oz" && exec "${IN[@]}" "$OZSVC" >"$WORK/oz/out" 2>&1) &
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
NONCE=$("${IN[@]}" curl -s -i -H 'Content-Type: application/soap+xml' --data-binary "$BODY" \
    "http://127.0.0.1:$OZ_PORT$URI" | grep -o 'nonce="[^"]*"' | head -1 | cut -d'"' -f2)
[ -n "$NONCE" ] || { echo "no Digest challenge from ozsvc" >&2; exit 1; }
RESPONSE=$(md5 "$(md5 "$USER_NAME:tovarindesoft:$PASSWORD"):$NONCE:$(md5 "POST:$URI")")
AUTH="Digest username=\"$USER_NAME\", realm=\"tovarindesoft\", nonce=\"$NONCE\", uri=\"$URI\", response=\"$RESPONSE\""

# The reply bytes, for nginx to serve.
"${IN[@]}" curl -s -f -H "Authorization: $AUTH" -H 'Content-Type: application/soap+xml' --data-binary "$BODY" \
    -o "$WORK/ng/www/profiles.xml" "http://127.0.0.1:$OZ_PORT$URI"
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
"${IN[@]}" nginx -c "$WORK/ng/nginx.conf" -p "$WORK/ng" >"$WORK/ng/out" 2>&1 &
NG_PID=$!
wait_port $NG_PORT || { cat "$WORK/ng/out" "$WORK/ng/error.log" >&2; exit 1; }
BASIC=$(printf '%s:%s' "$USER_NAME" "$PASSWORD" | base64)
"${IN[@]}" curl -s -f -o /dev/null -H "Authorization: Basic $BASIC" "http://127.0.0.1:$NG_PORT/profiles.xml" ||
    { echo "nginx does not serve the reply" >&2; cat "$WORK/ng/error.log" >&2; exit 1; }

cat >"$WORK/oz.lua" <<EOF
wrk.method = "POST"
wrk.body = [[$BODY]]
wrk.headers["Content-Type"] = "application/soap+xml; charset=utf-8"
wrk.headers["Authorization"] = [[$AUTH]]
wrk.headers["Connection"] = "keep-alive"
EOF
cat >"$WORK/ng.lua" <<EOF
wrk.headers["Authorization"] = "Basic $BASIC"
wrk.headers["Connection"] = "keep-alive"
EOF

# Requests per second of one wrk run; fails on any non-2xx answer.
rate() {
    local out
    out=$("${IN[@]}" wrk -t1 -c1 -d"${SECONDS_PER_RUN}s" -s "$1" "$2")
    if grep -q "Non-2xx" <<<"$out"; then
        echo "non-2xx answers from $2:" >&2
        echo "$out" >&2
        exit 1
    fi
    awk '/Requests\/sec/ {print $2}' <<<"$out"
}

echo "reply: $REPLY_BYTES bytes; $ROUNDS rounds of ${SECONDS_PER_RUN}s, one keep-alive connection each"
ratios=()
for r in $(seq 1 "$ROUNDS"); do
    oz=$(rate "$WORK/oz.lua" "http://127.0.0.1:$OZ_PORT$URI")
    ng=$(rate "$WORK/ng.lua" "http://127.0.0.1:$NG_PORT/profiles.xml")
    ratio=$(awk -v a="$oz" -v b="$ng" 'BEGIN {printf "%.3f", a / b}')
    ratios+=("$ratio")
    printf 'round %d: ozsvc %10.0f req/s   nginx %10.0f req/s   ratio %s\n' "$r" "$oz" "$ng" "$ratio"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{v[NR] = $1} END {
    printf "ratio ozsvc/nginx: median %.3f, spread %.3f .. %.3f\n", v[int((NR + 1) / 2)], v[1], v[NR]}'
