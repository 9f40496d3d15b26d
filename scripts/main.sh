#!/usr/bin/env bash
# The main job: set-up, a build of the host program and of the plug-in folder
# it loads, then the host program: by default the embedded sentence through
# the virtual microphone (the arguments, if any, go to orvex-host; see
# orvex-host --help). The recording is checked with ffprobe.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
VARLO_BUILD_TARGET=orvex-host bash scripts/build.sh build

recording=build/orvex-recording.flv
chosen=no
for a in "$@"; do [ "$a" != "--output" ] || chosen=yes; done
status=0
build/bin/orvex-host --output "$recording" "$@" || status=$?
if [ "$chosen" = no ] && [ -s "$recording" ]; then
  echo "ffprobe $recording:"
  ffprobe -v error -show_entries format=format_name,duration:stream=codec_name,sample_rate,channels \
    -of default=noprint_wrappers=1 "$recording" | sed 's/^/  /'
fi
exit "$status"
