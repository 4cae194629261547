#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages (and the npm
# test clients). Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # server libraries
  libssl-dev zlib1g-dev libsrtp2-dev libsrt-gnutls-dev librtmp-dev libgnutls28-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavdevice-dev
  libx11-dev libxext-dev libxrandr-dev libxfixes-dev libxdamage-dev libxcomposite-dev libxss-dev
  libpulse-dev libv4l-dev
  # test peers and tools
  ffmpeg libxml2-utils socat curl openssl nginx-light libnginx-mod-rtmp xvfb x11-utils x11-xserver-utils xdotool xterm openbox
  imagemagick pulseaudio pulseaudio-utils iproute2 tshark libglib2.0-bin
  jq
  # desktop program (Qt 6 Widgets)
  qt6-base-dev qt6-svg-dev libzip-dev zip trayer xclip tesseract-ocr tesseract-ocr-ara
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-rtsp
  gstreamer1.0-x python3-gi gir1.2-gst-rtsp-server-1.0
  nodejs npm
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs may come from another Debian-compatible source that already ships npm
if command -v npm >/dev/null 2>&1; then
  tmp=(); for p in "${missing[@]:-}"; do [ "$p" = npm ] || [ "$p" = nodejs ] || tmp+=("$p"); done
  missing=("${tmp[@]:-}")
fi
if [ -n "${missing[*]:-}" ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections || true
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm test clients (ONVIF and WebSocket peers)
if [ ! -d tests/node/node_modules/onvif ] || [ ! -d tests/node/node_modules/ws ]; then
  (cd tests/node && npm install --no-audit --no-fund --silent)
fi
echo "install-deps: ok"
