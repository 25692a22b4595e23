#!/usr/bin/env bash
# Checks that the equalizer runs as fast in the default build (RelWithDebInfo,
# what `cmake -S . -B build` gives) as in a Release build: the kernel sources
# are built with the same optimisation in both (CMakeLists.txt,
# QV_EQ_KERNEL_SOURCES). Builds qv_bench both ways, runs the library's
# 1024-frame figures of the two binaries alternately ROUNDS times (default 3)
# pinned to one core (BENCH_CPU, default the last one), and fails when the
# default build's median cycles per channel-sample exceed Release's by more
# than 3% on any format and channel count.
#
# A benchmark, not a test: run it on a quiet machine (make bench-build-types).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-4}
rounds=${ROUNDS:-3}
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
out=out/bench-build-types
mkdir -p "$out"

configure() { # build dir, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target qv_bench >/dev/null
}
configure build-bench
configure build-bench-release -DCMAKE_BUILD_TYPE=Release

filter='^(f32|s16)/library(_sse2)?/ch:[1-8]/frames:1024$'
for round in $(seq 1 "$rounds"); do
  for kind in default release; do
    dir=build-bench
    [ "$kind" = release ] && dir=build-bench-release
    taskset -c "$cpu" "$dir/bench/qv_bench" --benchmark_filter="$filter" \
      --benchmark_repetitions=3 --qv_summary_csv="$out/$kind.$round.csv" >/dev/null
  done
done

# Median over the rounds of each row, then default over release.
awk -F, -v rounds="$rounds" '
  function median(key, kind,   n, i, j, t, v) {
    n = 0
    for (i = 1; i <= rounds; i++) v[++n] = cycles[kind, i, key]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  FNR == 1 { split(FILENAME, part, "."); kind = part[1]; sub(/.*\//, "", kind); round = part[2]; next }
  { key = $1 " " $2 " ch"; cycles[kind, round, key] = $3; cycles[kind "_sse2", round, key] = $4; keys[key] = 1 }
  END {
    worst = 0; failed = 0
    printf "%-10s %10s %10s %7s   %10s %10s %7s\n", "", "default", "release", "ratio", "sse2 def", "sse2 rel", "ratio"
    for (key in keys) {
      d = median(key, "default"); r = median(key, "release")
      ds = median(key, "default_sse2"); rs = median(key, "release_sse2")
      printf "%-10s %10.2f %10.2f %6.3fx   %10.2f %10.2f %6.3fx\n", key, d, r, d / r, ds, rs, ds / rs
      if (d > r * 1.03 || ds > rs * 1.03) failed = 1
      if (d / r > worst) worst = d / r
      if (ds / rs > worst) worst = ds / rs
    }
    printf "slowest default build relative to Release: %.3fx (limit 1.030x)\n", worst
    exit failed
  }' "$out"/default.*.csv "$out"/release.*.csv | sort
