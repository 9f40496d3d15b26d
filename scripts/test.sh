#!/usr/bin/env bash
# The whole test suite: set-up, a plain build with every test, the
# installation and the Debian package of that build each running the main
# job, then the AddressSanitizer + UndefinedBehaviorSanitizer build with every
# test, then the ThreadSanitizer build with the concurrency tests, then a
# short run of every fuzz target (scripts/fuzz.sh, clang's libFuzzer).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
jobs="$(nproc)"; [ "$jobs" -le 8 ] || jobs=8

# main_job_from PREFIX: the host program of an installation under PREFIX
# plays the embedded sentence (said through --say where the machine has a
# microphone, which it would listen to otherwise) and recognises its grammar.
main_job_from() {
  local input=()
  if grep -qs capture /proc/asound/pcm; then input=(--say "please open the big door"); fi
  local out
  out="$("$1/bin/orvex-host" --fast "${input[@]}" --output "$1/recording.flv" 2>&1)" || { echo "$out"; return 1; }
  grep -q "^Recognised: please open the door$" <<<"$out" || { echo "$out"; return 1; }
  echo "main job from $1: $(grep '^Recognised' <<<"$out")"
}

bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

checks="$(mktemp -d)"
trap 'rm -rf "$checks"' EXIT
cmake --install build --prefix "$checks/installed" >/dev/null
main_job_from "$checks/installed"
# The package is unpacked, not installed: its dependencies must resolve.
(cd build && cpack -G DEB >"$checks/cpack.log" 2>&1) || { cat "$checks/cpack.log"; exit 1; }
deb="$(ls build/orvex_*.deb)"
apt-get install --simulate "./$deb" >/dev/null
dpkg-deb -x "$deb" "$checks/package"
main_job_from "$checks/package/usr"

bash scripts/build.sh build-asan -DVARLO_SANITIZE=address
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")

bash scripts/build.sh build-tsan -DVARLO_SANITIZE=thread
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" -L concurrency)

bash scripts/fuzz.sh
