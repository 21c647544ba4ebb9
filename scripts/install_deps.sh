#!/usr/bin/env bash
# Installs the Debian packages the kit builds and tests with. Idempotent: it
# does nothing when every package is already installed. Debian's non-free
# component (for fdk-aac) is enabled only when libfdk-aac-dev cannot be found.
# With the argument "bench" it adds GStreamer's and FFmpeg's command-line
# tools, which only make bench uses.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libace-dev libjsoncpp-dev libfdk-aac-dev libavahi-compat-libdnssd-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libsdl2-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  help2man dpkg-dev python3
  xvfb xauth x11-utils ffmpeg libx11-dev
  libsdl2-ttf-dev fonts-dejavu-core tesseract-ocr xdotool
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav x264
)
# `install_deps.sh bench`: also the receivers make bench compares against.
if [ "${1:-}" = "bench" ]; then
  # gstreamer1.0-x: the X sinks autovideosink takes in the player rows
  # (without them it tries DirectFB, which crashes under Xvfb); xvfb: their display.
  PACKAGES+=(gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-x ffmpeg xvfb)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq

if ! apt-cache show libfdk-aac-dev >/dev/null 2>&1; then
  # Repeat the main stanza of the deb822 sources with the non-free component,
  # reusing its URIs rather than naming a mirror here.
  src=/etc/apt/sources.list.d/debian.sources
  dst=/etc/apt/sources.list.d/pravik-non-free.sources
  legacy=/etc/apt/sources.list.d/pravik-non-free.list
  if [ -f "$src" ] && [ ! -f "$dst" ]; then
    # The stanza whose Suites name plain "bookworm" (not the security one).
    stanza=$(awk -v RS= '/(^|\n)Suites:([^\n]* )?bookworm( |\n|$)/{print; exit}' "$src")
    uris=$(printf '%s\n' "$stanza" | awk '/^URIs:/{print $2; exit}')
    signed=$(printf '%s\n' "$stanza" | awk '/^Signed-By:/{print $2; exit}')
    if [ -n "$uris" ]; then
      {
        printf 'Types: deb\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: non-free\n' "$uris"
        if [ -n "$signed" ]; then printf 'Signed-By: %s\n' "$signed"; fi
      } | $SUDO tee "$dst" >/dev/null
    fi
  elif [ ! -f "$dst" ] && [ ! -f "$legacy" ] && [ -f /etc/apt/sources.list ]; then
    line=$(grep -m1 -E '^deb .* bookworm ' /etc/apt/sources.list || true)
    [ -n "$line" ] && echo "${line%% main*} non-free" | $SUDO tee "$legacy" >/dev/null
  fi
  $SUDO apt-get update -qq
fi

$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
