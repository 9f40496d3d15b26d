#!/usr/bin/env bash
# The main job: set-up, build, then run the engine's self-check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build
exec build/varlo/varlo-selfcheck "$@"
