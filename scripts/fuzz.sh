#!/usr/bin/env bash
# Builds the libFuzzer targets (ASan + UBSan) in their own build tree and runs
# each one for a bounded time, all at once. Fails if any target finds a crash,
# a sanitizer report, a leak, a failed check or a hang.
#
#   scripts/fuzz.sh [SECONDS [WORKERS]]
#
# SECONDS per target (default 60); WORKERS parallel fuzzing processes per
# target (default 1; the long runs use several). New inputs go to
# $FUZZ_BUILD/corpus/<target>, seeded from fuzz/corpus/<target>, which is only
# read. Findings are saved as $FUZZ_BUILD/findings/<target>/crash-* etc.
# FUZZ_BUILD (default build-fuzz) is the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
workers=${2:-1}
build=${FUZZ_BUILD:-build-fuzz}
targets=()
for source in fuzz/fuzz_*.cpp; do
  name=${source##*/}
  targets+=("${name%.cpp}")
done

CC=clang CXX=clang++ cmake -S . -B "$build" -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF \
  -DQV_BUILD_TOOLS=OFF -DQV_WERROR=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_target() {
  local t=$1
  local corpus="$build/corpus/$t" findings="$build/findings/$t" log="$build/findings/$t.log"
  mkdir -p "$corpus" "$findings"
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  local parallel=()
  [ "$workers" -gt 1 ] && parallel=(-fork="$workers" -ignore_crashes=0)
  "$build/fuzz/$t" "${parallel[@]}" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "fuzz/corpus/$t" >"$log" 2>&1
}

pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    # "Done N runs" from a single process; the fork parent's last "#N:" line.
    runs=$(grep -o -E '^Done [0-9]+ runs|^#[0-9]+:' "$build/findings/$t.log" | tail -n 1 | tr -dc '0-9')
    echo "fuzz: $t: no findings in ${seconds}s ($runs runs)"
  else
    status=1
    echo "fuzz: $t: FAILED, see $build/findings/$t.log and $build/findings/$t/" >&2
    grep -E -m 20 'ERROR|check failed|during:|SUMMARY|Test unit written' "$build/findings/$t.log" >&2 || true
  fi
done
exit $status
