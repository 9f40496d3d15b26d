#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

packages=(
  build-essential cmake pkg-config git
  libboost-all-dev libgoogle-glog-dev libjsoncpp-dev
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx pocketsphinx-en-us
  libspeex-dev libflac-dev portaudio19-dev libasound2-dev alsa-utils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  espeak-ng sox ffmpeg flac speex
  flite pocketsphinx-testdata
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
