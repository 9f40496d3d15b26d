#!/usr/bin/env bash
# The whole test suite: set-up, a plain build with every test, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build with every test, then
# the ThreadSanitizer build with the concurrency tests, then a short run of
# every fuzz target (scripts/fuzz.sh, clang's libFuzzer).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
jobs="$(nproc)"; [ "$jobs" -le 8 ] || jobs=8

bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

bash scripts/build.sh build-asan -DVARLO_SANITIZE=address
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")

bash scripts/build.sh build-tsan -DVARLO_SANITIZE=thread
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" -L concurrency)

bash scripts/fuzz.sh
