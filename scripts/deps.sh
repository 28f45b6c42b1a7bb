#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need, when any is missing.
set -euo pipefail
PKGS=(
  cmake g++ make pkg-config ca-certificates
  qt6-base-dev libgl-dev qt6-translations-l10n libqt6sql6-sqlite
  libsndfile1-dev portaudio19-dev libebur128-dev libtag1-dev libcurl4-openssl-dev libfftw3-dev zlib1g-dev
  ffmpeg libchromaprint-tools
  python3-mutagen eyed3 libid3-tools libimage-exiftool-perl mediainfo
  libgtest-dev libgmock-dev libcpp-httplib-dev clang-format git
  libxml2-utils
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
