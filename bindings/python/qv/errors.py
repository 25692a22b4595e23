"""The library's status codes and the exception that carries them."""

OK = 0
NO_SUCH_PRESET = 1
NO_SUCH_BAND = 2
NO_SUCH_PROFILE = 3
FIELD_INVALID = 4
UNKNOWN_FIELD = 5
BAD_SAMPLE_RATE = 6
INVALID_ARG = 7
OOM = 8


class QvError(Exception):
    """A call the library refused: ``status`` is its code (1..8, as in
    qv_common.h) and ``text`` its last-error text, e.g. 1 and
    "ERR_NO_SUCH_PRESET", or 4 and "ERR_FIELD_INVALID:AudioBitrate"."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text

    def __repr__(self):
        return f"QvError({self.status}, {self.text!r})"
