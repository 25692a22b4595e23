"""Transcode profiles (qvtp.h): one TranscodeProfile owns one of the
library's 64 slots, from its creation to close() (or the end of its ``with``
block). A closed profile raises ValueError on every use but close().
Fields are named exactly as the schema names them (see field_types())."""

from . import _lib
from ._lib import LOCK, ffi
from .errors import OOM, UNKNOWN_FIELD, QvError


def _failure(status):
    return QvError(status, _lib.text(_lib.lib().qvtp_last_error()))


def _check(status):
    if status != 0:
        raise _failure(status)


def field_types():
    """Every field's name and type ("string", "int", "bool" or
    "uint_string"), in the schema's order."""
    lib = _lib.lib()
    return {
        _lib.text(lib.qvtp_profile_field_name(i)): _lib.text(lib.qvtp_profile_field_type(i))
        for i in range(lib.qvtp_profile_field_count())
    }


class TranscodeProfile:
    """A profile of the library's table; ``TranscodeProfile("Phone")`` takes
    a slot with the defaults and that ProfileName."""

    __slots__ = ("_index",)

    def __init__(self, name=None):
        lib = _lib.lib()
        c_name = ffi.NULL if name is None else _lib.c_text(name, "name")
        with LOCK:
            index = lib.qvtp_profile_create(c_name)
            if index < 0:
                raise _failure(-index)
        self._index = index

    @classmethod
    def from_json(cls, json):
        """A new profile from a JSON object (invalid texts stay stored,
        flagged, with warnings); malformed JSON is QvError INVALID_ARG."""
        lib = _lib.lib()
        text = _lib.c_text(json, "json")
        with LOCK:
            index = lib.qvtp_profile_from_json(text)
            if index < 0:
                raise _failure(-index)
        profile = cls.__new__(cls)
        profile._index = index
        return profile

    # -- the slot --------------------------------------------------------------

    @property
    def index(self):
        """The slot's index in the library's table, 0..63."""
        return self._open()

    @property
    def closed(self):
        return self._index is None

    def close(self):
        """Frees the slot; later calls do nothing."""
        if self._index is None:
            return
        with LOCK:
            _lib.lib().qvtp_profile_destroy(self._index)
        self._index = None

    def __enter__(self):
        self._open()
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"TranscodeProfile[{'closed' if self.closed else self._index}]"

    def _open(self):
        if self._index is None:
            raise ValueError("the profile is closed")
        return self._index

    # -- fields ----------------------------------------------------------------

    def get(self, field):
        """The stored text of ``field``."""
        c_field = _lib.c_text(field, "field")
        with LOCK:
            text = _lib.lib().qvtp_profile_get(self._open(), c_field)
            if text == ffi.NULL:
                raise _failure(UNKNOWN_FIELD)
            return _lib.text(text)

    def set(self, field, text):
        """Stores ``text`` (cut to 127 bytes, never inside a character) into
        ``field`` and validates it. An unknown field stores nothing
        (UNKNOWN_FIELD). A uint_string text that is not a number is stored
        flagged invalid and raised (FIELD_INVALID, with a warning), as the
        library reports it; invalid int and bool texts are stored flagged
        without an error."""
        c_field = _lib.c_text(field, "field")
        c_value = _lib.c_text(text, "text")
        with LOCK:
            _check(_lib.lib().qvtp_profile_set(self._open(), c_field, c_value))

    def is_valid(self, field):
        """Whether ``field``'s stored text is valid for its type."""
        c_field = _lib.c_text(field, "field")
        lib = _lib.lib()
        with LOCK:
            index = self._open()
            if lib.qvtp_profile_field_valid(index, c_field) == 1:
                return True
            if lib.qvtp_profile_get(index, c_field) == ffi.NULL:
                raise _failure(UNKNOWN_FIELD)
            return False

    def parsed_uint(self, field):
        """The number a uint_string field holds; 0 when empty, invalid or not
        such a field."""
        c_field = _lib.c_text(field, "field")
        with LOCK:
            return _lib.lib().qvtp_profile_parsed_uint(self._open(), c_field)

    def validate(self):
        """Validates every field; raises FIELD_INVALID naming the first
        invalid one, with a warning for each."""
        with LOCK:
            _check(_lib.lib().qvtp_profile_validate(self._open()))

    def file_type(self):
        """The output file extension, e.g. ".mp4", or "" for none."""
        with LOCK:
            return _lib.text(_lib.lib().qvtp_profile_file_type(self._open()))

    def to_json(self):
        """The profile as one compact JSON object; OOM when it cannot be
        written (a field that is not UTF-8)."""
        with LOCK:
            json = _lib.lib().qvtp_profile_to_json(self._open())
            if json == ffi.NULL:
                raise _failure(OOM)
            return _lib.text(json)

    def ffmpeg_options(self):
        """The ffmpeg option text, each option and value followed by a blank."""
        with LOCK:
            return _lib.text(_lib.lib().qvtp_profile_to_ffmpeg_args(self._open()))

    def ffmpeg_arguments(self):
        """The ffmpeg options one piece each, for subprocess:
        e.g. ["-c:v", "libx265", "-b:a", "128000"]."""
        lib = _lib.lib()
        with LOCK:
            index = self._open()
            n = lib.qvtp_profile_ffmpeg_argc(index)
            if n < 0:
                raise _failure(-n)
            return [_lib.text(lib.qvtp_profile_ffmpeg_argv(index, i)) for i in range(n)]
