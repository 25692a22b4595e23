"""The build the tests run against: QV_LIBRARY (libqv.so), QV_CLI (the qv
tool) and QV_REFERENCE (bindings/reference/eq_reference.c built), as
`make test-python` sets them; by default those of the build/ tree."""

import os
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
BUILD = os.path.join(ROOT, "build")
os.environ.setdefault("QV_LIBRARY", os.path.join(BUILD, "libqv.so"))
sys.path.insert(0, os.path.dirname(HERE))

import qv  # noqa: E402


def _path(variable, default):
    return os.environ.get(variable, os.path.join(BUILD, default))


@pytest.fixture(scope="session")
def qv_cli():
    return _path("QV_CLI", os.path.join("tools", "qv"))


class Reference:
    """What the C API makes of one input with every preset (see
    bindings/reference/eq_reference.c for the layout)."""

    def __init__(self, data):
        head = np.frombuffer(data, dtype=np.int32, count=4)
        self.frames, self.channels, self.rate, self.presets = (int(v) for v in head)
        n = self.frames * self.channels
        at = 16

        def take(dtype):
            nonlocal at
            a = np.frombuffer(data, dtype=dtype, count=n, offset=at)
            at += a.nbytes
            return a.reshape(self.frames, self.channels)

        self.f32_in, self.s16_in = take(np.float32), take(np.int16)
        self.f32_out, self.s16_out = [], []
        for _ in range(self.presets):
            self.f32_out.append(take(np.float32))
            self.s16_out.append(take(np.int16))
        assert at == len(data)


@pytest.fixture(scope="session")
def reference():
    program = _path("QV_REFERENCE", os.path.join("bindings", "qv_binding_reference"))
    return Reference(subprocess.run([program], check=True, stdout=subprocess.PIPE).stdout)


@pytest.fixture(autouse=True)
def load_state():
    """Every test starts and ends with the equalizer as at load, every
    profile slot free and an empty warning log."""
    def reset():
        qv.eq.set_preset("PS_none")
        qv.eq.set_sample_rate(44100)
        lib = qv._library()
        for p in range(64):
            lib.qvtp_profile_destroy(p)
        qv.drain_warnings()
    reset()
    yield
    reset()
