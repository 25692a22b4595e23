"""Equalizing many files, each file one task: on a dask.distributed cluster
when a Client is given (the catalogue's existing scheduler), otherwise on a
local pool of processes.

The equalizer is one per process, so a task holds its process's equalizer
for the whole file (qv.eq.session()): a worker with several threads
equalizes one file at a time, and clusters run best with one thread per
worker process (``LocalCluster(processes=True, threads_per_worker=1)``).

Each output holds what ``qv eq IN OUT --preset P`` writes for it, sample for
sample: the same type and sample format, 16-bit PCM equalized as int16 and
every other format as float32, in blocks of 4096 frames from a cleared
history, at the file's own rate; integer outputs saturate (libsndfile 1.2
saturates float samples beyond full scale in integer formats whether or not
a writer asks, as qv does, with SFC_SET_CLIPPING), non-float outputs get NaN
as 0 and the lossy ones samples clamped to full scale. Tags and channel
maps, which the tool also copies, are not.
"""

import collections
import concurrent.futures
import os

import numpy as np

from . import eq

BLOCK_FRAMES = 4096

# What became of one input: ``output`` is the path written, or None when the
# file failed, with ``error`` saying why.
Result = collections.namedtuple("Result", "path output error")

_LOSSY_SUBTYPES = {"VORBIS", "OPUS", "MPEG_LAYER_III"}
_FLOAT_SUBTYPES = {"FLOAT", "DOUBLE"}


def equalize_file(path, out_path, preset):
    """Equalizes the file ``path`` into ``out_path`` with ``preset``, as
    ``qv eq`` does. Raises on failure (nothing is left at out_path)."""
    import soundfile

    tmp = out_path + ".part"
    with eq.session():
        with soundfile.SoundFile(path) as inp:
            subtype = inp.subtype
            s16 = subtype == "PCM_16"
            dtype = np.int16 if s16 else np.float32
            eq.set_preset(preset)
            eq.set_sample_rate(inp.samplerate)
            eq.reset_state()
            try:
                with soundfile.SoundFile(tmp, "w", samplerate=inp.samplerate,
                                         channels=inp.channels, subtype=subtype,
                                         endian=inp.endian, format=inp.format) as out:
                    block = np.empty((BLOCK_FRAMES, inp.channels), dtype=dtype)
                    while True:
                        frames = inp.read(BLOCK_FRAMES, dtype=dtype, always_2d=True, out=block)
                        if len(frames) == 0:
                            break
                        eq.process(frames)
                        if not s16 and subtype not in _FLOAT_SUBTYPES:
                            np.nan_to_num(frames, copy=False, nan=0.0, posinf=np.inf,
                                          neginf=-np.inf)
                            if subtype in _LOSSY_SUBTYPES:
                                np.clip(frames, -1.0, 1.0, out=frames)
                        out.write(frames)
                os.replace(tmp, out_path)
            except BaseException:
                if os.path.exists(tmp):
                    os.unlink(tmp)
                raise


def _task(path, out_dir, preset):
    """One file as a task: never raises, so one failure stops nothing."""
    out_path = os.path.join(out_dir, os.path.basename(path))
    try:
        if os.path.realpath(out_path) == os.path.realpath(path):
            raise ValueError("the output would be the input")
        equalize_file(path, out_path, preset)
        return Result(path, out_path, None)
    except Exception as e:  # the reason goes back with the result
        return Result(path, None, f"{type(e).__name__}: {e}")


def equalize_files(paths, out_dir, preset="PS_none", client=None, workers=None):
    """Equalizes every file of ``paths`` into ``out_dir`` under its own
    name, and returns a Result for each, in the order of ``paths``.

    With ``client`` (a dask.distributed Client) every file is a task of that
    cluster, whose workers must reach ``paths`` and ``out_dir`` (a shared
    file system) and have this package and libqv.so; otherwise a local pool
    of ``workers`` processes (the processor count by default) does the work.
    Two inputs with the same file name are an error before any work starts.
    """
    paths = [os.fspath(p) for p in paths]
    out_dir = os.fspath(out_dir)
    names = collections.Counter(os.path.basename(p) for p in paths)
    clashes = sorted(n for n, count in names.items() if count > 1)
    if clashes:
        raise ValueError("inputs share the output name " + ", ".join(clashes))
    eq.preset_index(preset)  # an unknown preset fails here, once
    os.makedirs(out_dir, exist_ok=True)
    if not paths:
        return []
    if client is not None:
        futures = client.map(_task, paths, out_dir=out_dir, preset=preset, pure=False)
        return client.gather(futures)
    # The platform's way of starting processes (fork on Linux, where the
    # locks of this package wait for calls in progress; see qv._lib).
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(_task, paths, [out_dir] * len(paths), [preset] * len(paths)))
