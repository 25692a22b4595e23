#!/usr/bin/env bash
# The bindings' per-call cost against the C call, in one run: the C program
# bindings/reference/eq_call_time.c, the Java binding's qv.Overhead and the
# Python binding's bench_overhead.py, each timing qveq_process_f32 / _s16 on
# stereo buffers of 256 and 1024 frames (PS_rock, 48000 Hz), pinned to one
# core; then the Python batch's speed on generated files (bench_batch.py).
#
#   scripts/bench-bindings.sh BUILD JAVA_BUILD [CPU]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
java_build=$2
cpu=${3:-$(( $(nproc) - 1 ))}
pin=(taskset -c "$cpu")
export QV_LIBRARY=$PWD/$build/libqv.so PYTHONPATH=$PWD/bindings/python

echo "== ns per call, one core ($cpu)"
"${pin[@]}" "$build/bindings/qv_eq_call_time"
"${pin[@]}" sh "$java_build/bindings/java/run-bench.sh"
"${pin[@]}" /usr/bin/python3 bindings/python/bench_overhead.py
echo "== batch"
/usr/bin/python3 bindings/python/bench_batch.py "$build/tools/qv" "${BENCH_FILES:-100}" "${BENCH_SECONDS:-5}"
