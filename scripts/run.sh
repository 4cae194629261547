#!/usr/bin/env bash
# Installs what is missing, builds, and runs ozsvc on its default
# configuration in the working folder run/ (made from config/ on first use).
#
# The first run gives the RTSP account a random password, kept in
# run/rtsp.cfg (mode 0600). Without $DISPLAY a virtual X screen is started
# for ozsvc to capture and stopped when ozsvc ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh ozsvc
mkdir -p run
for f in config/*; do
  [ -e "$f" ] || continue
  name=$(basename "$f")
  [ -e "run/$name" ] && continue
  if [ "$name" = rtsp.cfg ]; then
    password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 20)
    tmp=$(mktemp run/.rtsp.cfg.XXXXXX)     # mode 0600
    sed "s/@PASSWORD@/$password/" "$f" >"$tmp"
    mv "$tmp" run/rtsp.cfg
  else
    cp -r "$f" run/
  fi
done
chmod 600 run/rtsp.cfg
cd run

cfg_value() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" rtsp.cfg | head -n 1; }
port=$(cfg_value rtsp_port)
host=$(hostname -I 2>/dev/null | awk '{print $1}')
echo "Stream:   rtsp://${host:-127.0.0.1}:${port:-554}/screenlive"
echo "Account:  $(cfg_value username) / $(cfg_value password)   (kept in $(pwd)/rtsp.cfg)"

if [ -n "${DISPLAY:-}" ]; then
  exec ../build/bin/ozsvc "$@"
fi

# No screen: a virtual one, on the first free display number.
dfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dfile" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$dfile" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$dfile")"
rm -f "$dfile"
echo "Screen:   virtual X display $DISPLAY"
../build/bin/ozsvc "$@" &
ozsvc=$!
trap 'kill -TERM "$ozsvc" 2>/dev/null' INT TERM HUP
status=0
wait "$ozsvc" || status=$?
# A signal interrupts the first wait; wait again for ozsvc to end.
while kill -0 "$ozsvc" 2>/dev/null; do wait "$ozsvc" || status=$?; done
kill -TERM "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
exit "$status"
