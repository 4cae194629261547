#!/bin/bash
# Screenshots of every page and dialog of the desktop program, in English
# and in Arabic (right to left), taken under Xvfb with openbox and a tray
# host (trayer), for checking by eye. Nothing here is committed.
#
#   scripts/desktop-screenshots.sh [BUILD_DIR] [OUT_DIR] [--countdown]
#
# BUILD_DIR defaults to build, OUT_DIR to /tmp/desktop-screenshots.
# --countdown also waits out the 35 s of inactivity to catch the countdown.
# As root the program runs in a network namespace of its own, so the
# streaming server's ports meet nobody else's.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
out=${2:-/tmp/desktop-screenshots}
countdown=0
[[ " $* " == *" --countdown "* ]] && countdown=1
bin=$(cd "$build/bin" && pwd)
mkdir -p "$out"
work=$(mktemp -d /tmp/desktop-shots.XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [[ $(id -u) == 0 && -z ${DESKTOP_SHOTS_IN_NETNS:-} ]]; then
  export DESKTOP_SHOTS_IN_NETNS=1
  trap - EXIT
  rm -rf "$work"
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# One X server for the whole run, with a window manager and a tray host.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align left --widthtype request --height 32 >/dev/null 2>&1 &
pids+=($!)
sleep 1

program_pid=
# Installs the program in a fresh portable folder with the given settings
# (JSON) and starts it.
start_program() {
  local settings=$1
  local inst="$work/inst"
  rm -rf "$inst" "$work/home"
  mkdir -p "$inst/data" "$inst/svcmod/html" "$work/home/data" "$work/home/config" "$work/home/runtime"
  chmod 700 "$work/home/runtime"
  cp "$bin/quorvale-sentrim" "$inst/"
  cp -a "$bin/data/." "$inst/data/"
  cp "$bin/ozsvc" "$bin/libpelorix.so" "$inst/svcmod/"
  cp "$here/config/html/main.html" "$inst/svcmod/html/"
  touch "$inst/portable.txt"
  sed -e 's#<server_ip></server_ip>#<server_ip>127.0.0.1</server_ip>#' \
      -e 's#<http_port>8000</http_port>#<http_port>18000</http_port>#' "$here/config/onvif.cfg" >"$inst/svcmod/onvif.cfg"
  sed -e 's#<rtsp_port>8554</rtsp_port>#<serverip>127.0.0.1</serverip><rtsp_port>18554</rtsp_port>#' \
      -e 's#@PASSWORD@#__GENERATE_ON_FIRST_RUN__#' "$here/config/rtsp.cfg" >"$inst/svcmod/rtsp.cfg"
  printf '%s' "$settings" >"$inst/settings.json"
  support="$work/home/data/com.quorvale/Quorvale Sentrim/Quorvale/Tavrix"
  mkdir -p "$support"
  # Some history for the logs page: a log with all three levels.
  { cat "$here/tests/fixtures/app/tavrix_odd_lines.log"; echo; } >"$support/tavrix.log"
  if [[ -n ${PASSWORD:-} ]]; then
    local salt hash
    salt=$(head -c 32 /dev/urandom | base64 -w0)
    hash=$(printf '%s%s' "$salt" "$PASSWORD" | sha256sum | cut -d' ' -f1)
    printf '{"hash":"%s","salt":"%s"}' "$hash" "$salt" >"$support/password.dat"
  fi
  HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
    XDG_RUNTIME_DIR="$work/home/runtime" QT_QPA_PLATFORM=xcb "$inst/quorvale-sentrim" >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
  # The tray icon docks in trayer's panel.
  for _ in $(seq 100); do
    icon=$(xwininfo -root -tree | awk '/"panel"/{p=1} p && /quorvale-sentrim/{print $1; exit}' || true)
    [[ -n $icon ]] && break
    sleep 0.1
  done
}

stop_program() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
}

# The tray icon's double-click opens the window.
open_window() {
  xdotool mousemove --window "$icon" 10 10 click --repeat 2 --delay 80 1
  for _ in $(seq 50); do
    window=$(xdotool search --onlyvisible --name '^Quorvale Sentrim$' 2>/dev/null | head -1 || true)
    [[ -n $window ]] && break
    sleep 0.1
  done
  sleep 1
}

shot() { import -window root "$out/$1.png"; echo "$out/$1.png"; }

# A navigation item by its index (Exit is 5): the pane is on the start side.
nav() {
  local index=$1 x y
  if [[ $lang == ar ]]; then x=867; else x=110; fi
  if ((index == 5)); then y=670; else y=$((79 + index * 42)); ((index >= 3)) && y=$((y + 6)); fi
  xdotool mousemove --window "$window" "$x" "$y" click 1
  sleep 1
}

# Escape in the dialog of that title.
close_dialog() {
  local d
  d=$(xdotool search --onlyvisible --name "$1" | head -1 || true)
  [[ -n $d ]] || return 0
  xdotool windowactivate --sync "$d" key Escape
  sleep 0.7
}

settings_json() {   # wizardCompleted locale
  printf '{"runOnStartup":false,"startMinimized":false,"autoStartStreaming":false,"passwordEnabled":false,"executionMode":"childProcess","setupWizardCompleted":%s,"locale":"%s"}' "$1" "$2"
}

for lang in en ar; do
  if [[ $lang == ar ]]; then setup_title='إعداد كلمة المرور'; exit_title='إغلاق التطبيق'; else setup_title='Set Up Password'; exit_title='Close Application'; fi

  # First run: the wizard.
  start_program "$(settings_json false $lang)"
  open_window
  shot "$lang-wizard"
  stop_program

  # Every page, with the password offer first.
  start_program "$(settings_json true $lang)"
  open_window
  shot "$lang-password-setup"
  close_dialog "$setup_title"
  shot "$lang-home"
  # Start streaming from the home page's button.
  xdotool mousemove --window "$window" 380 325 click 1
  sleep 3
  shot "$lang-home-streaming"
  names=(home network logs settings about)
  for index in 1 2 3 4; do
    nav "$index"
    shot "$lang-${names[$index]}"
  done
  nav 5
  shot "$lang-exit-dialog"
  close_dialog "$exit_title"
  if ((countdown)); then
    sleep 37
    shot "$lang-countdown"
  fi
  stop_program

  # A password is set: the lock screen.
  PASSWORD=secret start_program "$(settings_json true $lang)"
  open_window
  shot "$lang-lock-screen"
  stop_program
done
