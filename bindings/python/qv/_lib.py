"""The C library through cffi's ABI mode: the declarations of the public
headers, the loading of libqv.so, and the lock every call is made under.

The library makes no call safe against another at the same time, and cffi
releases the GIL during a call, so each wrapper holds ``LOCK`` (a plain lock:
no wrapper calls another while holding it) around the library call and the
reading of the last-error text that follows it.
"""

import os
import threading

import cffi

# The declarations of include/qv_common.h, qveq.h and qvtp.h, as cffi reads
# them. A function added to the headers gets its line here.
_DECLARATIONS = """
typedef int32_t qv_status;
void qv_clear_warnings(void);
int32_t qv_warning_count(void);
const char *qv_warning(int32_t index);

int32_t qveq_preset_count(void);
const char *qveq_preset_name(int32_t preset);
double qveq_preset_gain(int32_t preset, int32_t band);
int32_t qveq_preset_index_by_name(const char *name);
int32_t qveq_band_count(void);
double qveq_band_center_hz(int32_t band);
double qveq_band_q(int32_t band);
qv_status qveq_set_sample_rate(int32_t rate_hz);
int32_t qveq_sample_rate(void);
void qveq_reset_state(void);
qv_status qveq_set_preset(const char *name);
qv_status qveq_set_gain(int32_t band, double gain_db);
double qveq_get_gain(int32_t band);
qv_status qveq_set_band(int32_t band, int32_t type, double freq_hz, double q, double gain_db);
int32_t qveq_band_type(int32_t band);
qv_status qveq_set_preamp_db(double db);
double qveq_preamp_db(void);
double qveq_peak_gain_db(void);
void qveq_set_auto_preamp(int32_t on);
int32_t qveq_auto_preamp(void);
qv_status qveq_set_transition_ms(double ms);
double qveq_transition_ms(void);
qv_status qveq_load_parametric(const char *text);
const char *qveq_format_parametric(void);
int32_t qveq_is_bypassed(void);
const char *qveq_last_error(void);
qv_status qveq_process_f32(float *buffer, int32_t frames, int32_t channels);
qv_status qveq_process_s16(int16_t *buffer, int32_t frames, int32_t channels);
qv_status qveq_coeffs(uint32_t band, double *b0, double *b1, double *b2, double *a0,
                      double *a1, double *a2);
double qveq_response_db(double freq_hz);
qv_status qveq_response_db_array(const double *freq_hz, double *db, int32_t n);

int32_t qvtp_profile_field_count(void);
const char *qvtp_profile_field_name(int32_t index);
const char *qvtp_profile_field_type(int32_t index);
int32_t qvtp_profile_create(const char *name);
qv_status qvtp_profile_destroy(int32_t profile);
qv_status qvtp_profile_set(int32_t profile, const char *field, const char *text);
const char *qvtp_profile_get(int32_t profile, const char *field);
int32_t qvtp_profile_field_valid(int32_t profile, const char *field);
const char *qvtp_profile_file_type(int32_t profile);
uint32_t qvtp_profile_parsed_uint(int32_t profile, const char *field);
qv_status qvtp_profile_validate(int32_t profile);
const char *qvtp_last_error(void);
const char *qvtp_profile_to_json(int32_t profile);
int32_t qvtp_profile_from_json(const char *json);
const char *qvtp_profile_to_ffmpeg_args(int32_t profile);
int32_t qvtp_profile_ffmpeg_argc(int32_t profile);
const char *qvtp_profile_ffmpeg_argv(int32_t profile, int32_t i);
"""

ffi = cffi.FFI()
ffi.cdef(_DECLARATIONS)

LOCK = threading.Lock()
# A fork in the middle of another thread's call would leave the child's copy
# held for ever: a fork waits for the call to end.
os.register_at_fork(before=LOCK.acquire, after_in_parent=LOCK.release,
                    after_in_child=LOCK.release)

_lib = None
_path = None


def _candidates():
    """Where libqv.so is looked for, in order: the QV_LIBRARY environment
    variable, beside this package, then the system's own search (the
    installed library, LD_LIBRARY_PATH)."""
    env = os.environ.get("QV_LIBRARY")
    if env:
        return [env]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, n) for n in ("libqv.so.0", "libqv.so")]
    return [p for p in beside if os.path.exists(p)] + ["libqv.so.0"]


def load(path=None):
    """Loads libqv.so from ``path``, or from the first place that has it
    (see _candidates), and returns cffi's library object. Only the first
    load chooses: a later call with another path is an error."""
    global _lib, _path
    with LOCK:
        if _lib is not None:
            if path is not None and os.path.realpath(path) != os.path.realpath(_path):
                raise RuntimeError("libqv is already loaded from " + _path)
            return _lib
        errors = []
        for candidate in [path] if path is not None else _candidates():
            try:
                _lib = ffi.dlopen(candidate)
                _path = candidate
                return _lib
            except OSError as e:
                errors.append(str(e))
        raise OSError("libqv.so not found: " + "; ".join(errors))


def lib():
    """The loaded library, loading it on first use."""
    return _lib if _lib is not None else load()


def library_path():
    """The path the library was loaded from (None before the first use)."""
    return _path


def text(ptr):
    """A text the library returned, as str (bytes that are not UTF-8 become
    U+FFFD), or None for NULL."""
    if ptr == ffi.NULL:
        return None
    return ffi.string(ptr).decode("utf-8", errors="replace")


def c_text(value, what):
    """A str (as UTF-8) or bytes for a ``const char *`` argument."""
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, bytes):
        return value
    raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
