#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing studiocast needs.
# Does nothing (and needs no network) when all of them are installed already.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  qt6-base-dev qt6-svg-dev libqt6sql6-sqlite libgl-dev qt6-qpa-plugins
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libx264-dev
  libturbojpeg0-dev libjpeg-dev zlib1g-dev libyuv-dev
  libcurl4-openssl-dev libssl-dev curl nlohmann-json3-dev
  libpulse-dev pulseaudio pulseaudio-utils sox
  libpoppler-qt6-dev libzip-dev libreoffice-impress libreoffice-gtk3 python3-uno
  libevdev-dev libxtst-dev libx11-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk procps
)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The pen board reads the tablet's device: the udev rule lets the user at the seat open it.
# Without it the program says that no pen was found.
PEN_RULE="$(dirname "$0")/../compat/pen/70-studiocast-pen.rules"
PEN_RULE_TARGET=/etc/udev/rules.d/70-studiocast-pen.rules
if [ -d /etc/udev/rules.d ] && ! cmp -s "$PEN_RULE" "$PEN_RULE_TARGET"; then
  $SUDO install -m 644 "$PEN_RULE" "$PEN_RULE_TARGET"
  if command -v udevadm >/dev/null && [ -d /run/udev ]; then
    $SUDO udevadm control --reload || true
    $SUDO udevadm trigger --subsystem-match=input || true
  fi
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update
# LibreOffice's -nogui variants conflict with the full packages; a plain install then fails, so
# they are removed in the same transaction.
removals=()
for pkg in libreoffice-impress-nogui libreoffice-draw-nogui libreoffice-core-nogui; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' && removals+=("$pkg-")
done
$SUDO apt-get install -y --no-install-recommends "${missing[@]}" "${removals[@]}"
