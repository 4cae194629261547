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
bash scripts/build.sh ozsvc quorvale-sentrim
mkdir -p run
password=""
for f in config/*; do
  [ -e "$f" ] || continue
  name=$(basename "$f")
  [ -e "run/$name" ] && continue
  case "$name" in
  rtsp.cfg | onvif.cfg)
    # One account for RTSP and ONVIF, as the desktop program sets it up:
    # the shipped factory password is replaced by the random one.
    [ -n "$password" ] || password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    tmp=$(mktemp "run/.$name.XXXXXX")     # mode 0600
    sed -e "s/@PASSWORD@/$password/" -e "s#<password>qerbo</password>#<password>$password</password>#" "$f" >"$tmp"
    mv "$tmp" "run/$name"
    ;;
  onvif_builtin_users.cfg)
    # The factory accounts' passwords: readable by their owner only.
    tmp=$(mktemp "run/.$name.XXXXXX")     # mode 0600
    cat "$f" >"$tmp"
    mv "$tmp" "run/$name"
    ;;
  *)
    cp -r "$f" run/
    ;;
  esac
done
chmod 600 run/rtsp.cfg run/onvif.cfg
# A run folder made before kept the built-in accounts readable by all.
if [ -e run/onvif_builtin_users.cfg ]; then chmod 600 run/onvif_builtin_users.cfg; fi
cd run

cfg_value() { sed -n "s:.*<$1>\(.*\)</$1>.*:\1:p" rtsp.cfg | head -n 1; }
port=$(cfg_value rtsp_port)
host=$(hostname -I 2>/dev/null | awk '{print $1}')
stream="rtsp://${host:-127.0.0.1}:${port:-554}/screenlive"
# The profile's stream address, as the desktop program writes it: the screen
# on the RTSP port of this host (rewritten while it still names the screen).
for f in onvif.cfg onvifrun.cfg; do
  if [ -e "$f" ] && grep -Eq '<stream_uri[^>]*>(rtsp://[^<]*/screenlive)?</stream_uri>' "$f"; then
    tmp=$(mktemp ".$f.XXXXXX")     # mode 0600
    sed -E "s#(<stream_uri[^>]*>)(rtsp://[^<]*/screenlive)?(</stream_uri>)#\1$stream\3#" "$f" >"$tmp"
    mv "$tmp" "$f"
  fi
done
echo "Stream:   $stream"
# ozsvc reads the settings it saved at its last stop when there are any.
onvif_cfg=onvif.cfg
[ -e onvifrun.cfg ] && onvif_cfg=onvifrun.cfg
onvif_port=$(sed -n 's:.*<http_port>\(.*\)</http_port>.*:\1:p' "$onvif_cfg" | head -n 1)
echo "ONVIF:    http://${host:-127.0.0.1}:${onvif_port:-8000}/onvif/device_service"
echo "Account:  $(cfg_value username) / $(cfg_value password)   (kept in $(pwd)/rtsp.cfg and onvif.cfg)"

# The picture the snapshot addresses serve: the screen as the server starts.
snapshot() {
  [ -e snapshot.jpg ] || ffmpeg -v error -f x11grab -i "$DISPLAY" -frames:v 1 snapshot.jpg </dev/null || true
}

# The recording the replay address plays (GetReplayUri): five seconds of the
# screen, made once, through a temporary file so that a failed recording
# leaves none behind. H.264 without B-frames and a key frame every second,
# so a replay can start at any second.
recording() {
  [ -e test.mp4 ] && return
  echo "Replay:   recording 5 s of the screen into $(pwd)/test.mp4"
  rm -f .test.mp4.part
  if ffmpeg -v error -f x11grab -framerate 25 -t 5 -i "$DISPLAY" -c:v libx264 -preset veryfast \
    -tune zerolatency -pix_fmt yuv420p -g 25 -movflags +faststart -f mp4 .test.mp4.part </dev/null; then
    mv .test.mp4.part test.mp4
  else
    rm -f .test.mp4.part
    echo "Replay:   recording failed; the replay address answers 404 until run/test.mp4 exists" >&2
  fi
}

if [ -n "${DISPLAY:-}" ]; then
  snapshot
  recording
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
snapshot
recording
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
