"""The time of one qv.eq.process call on stereo arrays of 0, 256 and 1024
frames, float32 and int16: the best of five rounds of many calls each.
On silence, as bindings/reference/eq_call_time.c times the C call; prints
"python f32 256 <ns>" lines as that program prints its own
(scripts/bench-bindings.sh runs both)."""

import time

import numpy as np

import qv


def best_ns_per_call(samples, calls):
    best = float("inf")
    process = qv.eq.process
    for _ in range(5):
        start = time.perf_counter_ns()
        for _ in range(calls):
            process(samples)
        best = min(best, (time.perf_counter_ns() - start) / calls)
    return best


def main():
    qv.eq.set_sample_rate(48000)
    qv.eq.set_preset("PS_rock")
    for name, dtype in (("f32", np.float32), ("s16", np.int16)):
        for frames in (0, 256, 1024):
            samples = np.zeros((frames, 2), dtype=dtype)
            print(f"python {name} {frames} {best_ns_per_call(samples, 2000000 // (frames + 64)):.1f}")


if __name__ == "__main__":
    main()
