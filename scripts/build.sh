#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds the project in DIR
# (only the target VARLO_BUILD_TARGET and what it needs, when that is set).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# At most 8 jobs: the build machines are shared.
jobs="$(nproc)"; [ "$jobs" -le 8 ] || jobs=8
cmake --build "$dir" -j"$jobs" ${VARLO_BUILD_TARGET:+--target "$VARLO_BUILD_TARGET"}
