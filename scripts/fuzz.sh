#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the fuzz targets (tests/fuzz) with clang in
# build-fuzz and runs each of them for SECONDS (default 10, the short form
# that scripts/test.sh runs), all at once, from its seed corpus in
# tests/data/fuzz/<target>. Inputs found on the way are kept in
# build-fuzz/corpus/<target> (later runs start from them too), crashing
# inputs in build-fuzz/artifacts. A longer run for local use:
#   bash scripts/fuzz.sh 1800        (or VARLO_FUZZ_SECONDS=1800)
# One target again on a crashing input:
#   build-fuzz/tests/fuzz/fuzz_variant build-fuzz/artifacts/fuzz_variant-crash-...
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-${VARLO_FUZZ_SECONDS:-10}}"
jobs="$(nproc)"; [ "$jobs" -le 8 ] || jobs=8
targets="fuzz_grammar fuzz_page_objects fuzz_page_url fuzz_variant fuzz_registry_script fuzz_version_check"

CC=clang CXX=clang++ cmake -S "$root" -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARLO_SANITIZE=fuzzer >/dev/null
cmake --build build-fuzz --target fuzzers varlo_resources -j"$jobs"

mkdir -p build-fuzz/artifacts build-fuzz/logs
pids=""
for target in $targets; do
  mkdir -p "build-fuzz/corpus/$target"
  # The new corpus folder comes first: libFuzzer writes there, never into the seeds.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/tests/fuzz/$target" "build-fuzz/corpus/$target" "tests/data/fuzz/$target" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target-" >"build-fuzz/logs/$target.log" 2>&1 &
  pids="$pids $!"
done
failed=0
set -- $targets
for pid in $pids; do
  target="$1"; shift
  if wait "$pid"; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/logs/$target.log" | grep -o '[0-9]*$' || true)"
    echo "$target: ${runs:-?} inputs, no finding"
  else
    failed=1
    echo "$target: FINDING (build-fuzz/logs/$target.log)"
    tail -n 60 "build-fuzz/logs/$target.log"
  fi
done
exit "$failed"
