"""qv: the qv library's equalizer and transcode profiles, over libqv.so.

    import numpy as np
    import qv

    qv.eq.set_sample_rate(48000)
    qv.eq.set_preset("PS_rock")
    block = np.zeros((256, 2), dtype=np.float32)   # (frames, channels)
    qv.eq.process(block)                           # in place

    with qv.TranscodeProfile("Phone") as p:
        p.set("FormatCreator", "aac")
        args = ["ffmpeg", "-i", "in.wav", *p.ffmpeg_arguments(), "out" + p.file_type()]

libqv.so is loaded on first use from the QV_LIBRARY environment variable,
beside this package, or through the system's search; qv.load(path) chooses
before that. Failures the library reports are qv.QvError (status and text);
qv.drain_warnings() empties its warning log. qv.batch equalizes files as
tasks, on a dask.distributed cluster or a local process pool.
"""

from . import eq
from ._lib import LOCK as _LOCK
from ._lib import library_path, load
from ._lib import lib as _library
from ._lib import text as _text
from .errors import (BAD_SAMPLE_RATE, FIELD_INVALID, INVALID_ARG, NO_SUCH_BAND, NO_SUCH_PRESET,
                     NO_SUCH_PROFILE, OK, OOM, UNKNOWN_FIELD, QvError)
from .profile import TranscodeProfile, field_types


def drain_warnings():
    """The warnings the library logged, oldest first, and empties its log."""
    lib = _library()
    with _LOCK:
        warnings = [_text(lib.qv_warning(i)) for i in range(lib.qv_warning_count())]
        lib.qv_clear_warnings()
    return warnings


__all__ = [
    "eq", "load", "library_path", "drain_warnings", "QvError", "TranscodeProfile", "field_types",
    "OK", "NO_SUCH_PRESET", "NO_SUCH_BAND", "NO_SUCH_PROFILE", "FIELD_INVALID", "UNKNOWN_FIELD",
    "BAD_SAMPLE_RATE", "INVALID_ARG", "OOM"
]
