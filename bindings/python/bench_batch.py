"""The batch's speed: FILES generated 16-bit stereo WAV files of SECONDS
seconds at 44100 Hz equalized with PS_rock by qv.batch.equalize_files with
1 and 4 workers, on a local process pool and on a dask LocalCluster (one
thread per worker process), and by `qv eq --out-dir -j N` for comparison.

    bench_batch.py QV_TOOL [FILES [SECONDS]]
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import soundfile

import qv.batch


def timed(run):
    start = time.perf_counter()
    results = run()
    if results is not None:
        failed = [r for r in results if r.error]
        if failed:
            raise SystemExit(f"{len(failed)} files failed: {failed[0].error}")
    return time.perf_counter() - start


def main():
    tool = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    import distributed

    with tempfile.TemporaryDirectory() as work:
        rng = np.random.default_rng(0)
        paths = []
        for n in range(files):
            path = os.path.join(work, "in", f"track{n:03d}.wav")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            frames = int(44100 * seconds)
            soundfile.write(path, rng.uniform(-0.5, 0.5, (frames, 2)), 44100, subtype="PCM_16")
            paths.append(path)
        print(f"{files} files of {seconds:g} s, 16-bit stereo 44100 Hz WAV, PS_rock")
        for workers in (1, 4):
            out = os.path.join(work, f"pool{workers}")
            t = timed(lambda: qv.batch.equalize_files(paths, out, "PS_rock", workers=workers))
            print(f"local pool, {workers} workers: {t:.2f} s ({files / t:.1f} files/s)")
        for workers in (1, 4):
            out = os.path.join(work, f"dask{workers}")
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          dashboard_address=None, silence_logs=40) as cluster, \
                    distributed.Client(cluster) as client:
                t = timed(lambda: qv.batch.equalize_files(paths, out, "PS_rock", client=client))
            print(f"dask LocalCluster, {workers} workers: {t:.2f} s ({files / t:.1f} files/s)")
        for workers in (1, 4):
            out = os.path.join(work, f"tool{workers}")
            os.makedirs(out)
            t = timed(lambda: subprocess.run(
                [tool, "eq", "-q", "--out-dir", out, "-j", str(workers), "--preset", "PS_rock",
                 *paths], check=True) and None)
            print(f"qv eq --out-dir -j {workers}: {t:.2f} s ({files / t:.1f} files/s)")


if __name__ == "__main__":
    main()
