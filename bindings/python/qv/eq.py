"""The library's eight-band equalizer (qveq.h). There is one per process, so
this module's functions act on it directly.

``process(samples)`` equalizes a numpy array of shape (frames, channels),
float32 or int16 in the machine's byte order, C-contiguous, aligned and
writeable, in place; anything else is a ValueError (TypeError for what is not
an array), raised before the library is called. The library's own refusals
(a bad band, preset or rate) are QvErrors.

A task that equalizes a whole stream holds ``session()`` for its length, so
that another thread of the process cannot change the settings or the filter
history in the middle of it.
"""

import contextlib
import os
import threading

import numpy as np

from . import _lib
from ._lib import LOCK, ffi
from .errors import NO_SUCH_BAND, NO_SUCH_PRESET, QvError

MAX_CHANNELS = 8
_MAX_FRAMES = 2**31 - 1
_SESSION = threading.RLock()
# As the call lock (_lib.LOCK): a fork waits for another thread's session to
# end, so that the child's is free.
os.register_at_fork(before=_SESSION.acquire, after_in_parent=_SESSION.release,
                    after_in_child=_SESSION.release)


def _failure(status):
    return QvError(status, _lib.text(_lib.lib().qveq_last_error()))


def _check(status):
    if status != 0:
        raise _failure(status)


@contextlib.contextmanager
def session():
    """Holds the process's equalizer for one stream: settings, processing
    and queries of other threads made through session() wait until it ends."""
    with _SESSION:
        yield


# -- presets and bands ---------------------------------------------------------


def preset_count():
    return _lib.lib().qveq_preset_count()


def preset_name(preset):
    """The name of preset ``preset``, e.g. "PS_rock"."""
    lib = _lib.lib()
    with LOCK:
        name = lib.qveq_preset_name(preset)
        if name == ffi.NULL:
            raise _failure(NO_SUCH_PRESET)
        return _lib.text(name)


def preset_names():
    """Every preset's name, in index order."""
    return [preset_name(p) for p in range(preset_count())]


def preset_index(name):
    """The index of the preset named exactly ``name``."""
    lib = _lib.lib()
    name = _lib.c_text(name, "name")
    with LOCK:
        index = lib.qveq_preset_index_by_name(name)
        if index < 0:
            raise _failure(NO_SUCH_PRESET)
        return index


def preset_gain(preset, band):
    """The gain in dB that preset ``preset`` gives band ``band``."""
    lib = _lib.lib()
    with LOCK:
        gain = lib.qveq_preset_gain(preset, band)
        if not 0 <= preset < lib.qveq_preset_count():
            raise _failure(NO_SUCH_PRESET)
        _check_band(lib, band)
        return gain


def band_count():
    return _lib.lib().qveq_band_count()


def _band_query(function, band):
    lib = _lib.lib()
    with LOCK:
        value = getattr(lib, function)(band)
        _check_band(lib, band)
        return value


def _check_band(lib, band):
    # After a getter that answers 0.0 for a bad band and writes the text.
    if not 0 <= band < lib.qveq_band_count():
        raise _failure(NO_SUCH_BAND)


def band_center_hz(band):
    return _band_query("qveq_band_center_hz", band)


def band_q(band):
    return _band_query("qveq_band_q", band)


# -- settings ------------------------------------------------------------------


def set_sample_rate(rate_hz):
    """Sets the sample rate, 1..384000 Hz; a new rate clears the history."""
    lib = _lib.lib()
    with LOCK:
        _check(lib.qveq_set_sample_rate(rate_hz))


def sample_rate():
    return _lib.lib().qveq_sample_rate()


def reset_state():
    """Clears the filter history of every band and channel."""
    lib = _lib.lib()
    with LOCK:
        lib.qveq_reset_state()


def set_preset(name):
    """Selects a preset by name ("PS_none" bypasses) and clears the history."""
    lib = _lib.lib()
    name = _lib.c_text(name, "name")
    with LOCK:
        _check(lib.qveq_set_preset(name))


def set_gain(band, gain_db):
    """Sets band ``band``'s gain in dB and selects "PS_custom". A finite gain
    outside -24..24 is clamped, with a warning; NaN and infinities are
    refused."""
    lib = _lib.lib()
    with LOCK:
        _check(lib.qveq_set_gain(band, float(gain_db)))


def gain(band):
    return _band_query("qveq_get_gain", band)


def is_bypassed():
    return _lib.lib().qveq_is_bypassed() != 0


# -- band layout and headroom ---------------------------------------------------

PEAKING, LOW_SHELF, HIGH_SHELF, LOW_PASS, HIGH_PASS = range(5)


def set_band(band, type, freq_hz, q, gain_db=0.0):
    """Makes band ``band`` a filter of ``type`` (PEAKING ... HIGH_PASS) at
    ``freq_hz`` with quality ``q`` (0.1 to 40) and ``gain_db`` (peaks and
    shelves; clamped to -24..24 with a warning), and selects "PS_custom". A
    bad band, type, frequency or Q raises QvError and changes nothing; a
    preset restores the default layout."""
    lib = _lib.lib()
    with LOCK:
        _check(lib.qveq_set_band(band, type, float(freq_hz), float(q), float(gain_db)))


def band_type(band):
    return _band_query("qveq_band_type", band)


def set_preamp_db(db):
    """Scales the input by ``db`` (-96..24, clamped with a warning) before the
    first band and turns the automatic preamp off; NaN raises QvError."""
    lib = _lib.lib()
    with LOCK:
        _check(lib.qveq_set_preamp_db(float(db)))


def preamp_db():
    return _lib.lib().qveq_preamp_db()


def peak_gain_db():
    """The largest gain of the response between 20 Hz and 20 kHz (or half the
    rate)."""
    return _lib.lib().qveq_peak_gain_db()


def set_auto_preamp(on):
    """While on, the preamp follows minus the peak gain, so that a full-scale
    sine cannot clip."""
    lib = _lib.lib()
    with LOCK:
        lib.qveq_set_auto_preamp(1 if on else 0)


def auto_preamp():
    return _lib.lib().qveq_auto_preamp() != 0


def set_transition_ms(ms):
    """Sets the transition time, 0 to 1000 ms: above 0, a change of setting
    crossfades from the old chain's output to the new one's. Out of range
    (NaN included) raises QvError."""
    lib = _lib.lib()
    with LOCK:
        _check(lib.qveq_set_transition_ms(float(ms)))


def transition_ms():
    return _lib.lib().qveq_transition_ms()


def load_parametric(text):
    """Loads a parametric text ("Preamp: -6.2 dB", "Filter 1: ON PK Fc 105 Hz
    Gain -3.2 dB Q 0.70", ...) into the band layout and the preamp. A text
    the library refuses raises QvError saying why and changes nothing; lines
    it does not understand are warnings."""
    lib = _lib.lib()
    text = _lib.c_text(text, "text")
    with LOCK:
        _check(lib.qveq_load_parametric(text))


def format_parametric():
    """The current layout and preamp as a parametric text."""
    lib = _lib.lib()
    with LOCK:
        return _lib.text(lib.qveq_format_parametric())


# -- curve ---------------------------------------------------------------------


def coefficients(band):
    """Band ``band``'s biquad coefficients (b0, b1, b2, a0, a1, a2)."""
    lib = _lib.lib()
    c = ffi.new("double[6]")
    with LOCK:
        _check(lib.qveq_coeffs(band, c + 0, c + 1, c + 2, c + 3, c + 4, c + 5))
    return tuple(c)


def response_db(hz):
    """The cascade's response in dB at ``hz``: a float for a number, a
    float64 array of the same shape for an array (0 while bypassed)."""
    lib = _lib.lib()
    if np.ndim(hz) == 0:
        with LOCK:
            return lib.qveq_response_db(float(hz))
    freqs = np.ascontiguousarray(hz, dtype=np.float64)
    out = np.empty(freqs.shape, dtype=np.float64)
    if freqs.size == 0:
        return out
    if freqs.size > _MAX_FRAMES:
        raise ValueError(f"{freqs.size} frequencies; at most {_MAX_FRAMES} in one call")
    with LOCK:
        _check(lib.qveq_response_db_array(ffi.from_buffer("double[]", freqs),
                                          ffi.from_buffer("double[]", out, require_writable=True),
                                          freqs.size))
    return out


# -- processing ----------------------------------------------------------------

_KINDS = {
    np.dtype(np.float32): ("float[]", "qveq_process_f32"),
    np.dtype(np.int16): ("int16_t[]", "qveq_process_s16"),
}


def process(samples):
    """Equalizes ``samples``, an array of shape (frames, channels), in place."""
    if not isinstance(samples, np.ndarray):
        raise TypeError(f"samples must be a numpy array, not {type(samples).__name__}")
    kind = _KINDS.get(samples.dtype)
    if kind is None:
        raise ValueError(
            f"samples are {samples.dtype}; the equalizer takes float32 or int16 "
            "in the machine's byte order")
    if samples.ndim != 2:
        raise ValueError(f"samples have shape {samples.shape}; expected (frames, channels)")
    frames, channels = samples.shape
    if not 1 <= channels <= MAX_CHANNELS:
        raise ValueError(f"{channels} channels; the equalizer takes 1 to {MAX_CHANNELS}")
    if frames > _MAX_FRAMES:
        raise ValueError(f"{frames} frames; at most {_MAX_FRAMES} in one call")
    flags = samples.flags
    if not flags.c_contiguous:
        raise ValueError("samples are not C-contiguous (np.ascontiguousarray makes a copy that is)")
    if not flags.writeable:
        raise ValueError("samples are read-only")
    if not flags.aligned:
        raise ValueError("samples are not aligned for their type")
    c_type, function = kind
    lib = _lib.lib()
    pointer = ffi.from_buffer(c_type, samples, require_writable=True)
    with LOCK:
        _check(getattr(lib, function)(pointer, frames, channels))
