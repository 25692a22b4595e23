import math

import numpy as np
import pytest

import qv
from qv import eq


@pytest.mark.parametrize("preset", range(16))
@pytest.mark.parametrize("dtype", [np.float32, np.int16])
def test_every_preset_gives_the_c_apis_bits(reference, preset, dtype):
    eq.set_sample_rate(reference.rate)
    eq.set_preset(eq.preset_name(preset))
    if dtype == np.float32:
        samples, want = reference.f32_in.copy(), reference.f32_out[preset]
    else:
        samples, want = reference.s16_in.copy(), reference.s16_out[preset]
    eq.process(samples)
    assert samples.tobytes() == want.tobytes()


def test_presets_bands_and_gains():
    names = eq.preset_names()
    assert len(names) == eq.preset_count() == 16
    assert names[0] == "PS_none"
    rock = eq.preset_index("PS_rock")
    assert eq.preset_name(rock) == "PS_rock"
    assert eq.band_count() == 8
    assert eq.band_center_hz(0) == 400.0 and eq.band_center_hz(7) == 9600.0
    assert eq.band_q(3) == 0.8

    assert eq.is_bypassed()
    eq.set_preset("PS_rock")
    assert not eq.is_bypassed()
    assert [eq.gain(b) for b in range(8)] == [eq.preset_gain(rock, b) for b in range(8)]
    eq.set_gain(2, 30)
    assert eq.gain(2) == 24.0
    assert qv.drain_warnings() == ["gain clamp band2 30.000 -> [-24,24]"]
    assert qv.drain_warnings() == []
    eq.set_sample_rate(96000)
    assert eq.sample_rate() == 96000


def test_curve():
    hz = np.array([[0.0, 20.0, 400.0, 1000.0], [9600.0, 20000.0, math.nan, -1.0]])
    assert not eq.response_db(hz).any(), "bypassed: 0 dB"
    eq.set_preset("PS_rock")
    curve = eq.response_db(hz)
    assert curve.shape == hz.shape and curve.dtype == np.float64
    assert list(curve.ravel()) == [eq.response_db(f) for f in hz.ravel()]
    assert eq.response_db([]).shape == (0,)
    b0, b1, b2, a0, a1, a2 = eq.coefficients(0)
    assert a0 > 0 and b0 != a0


def test_band_layout_and_headroom():
    eq.set_sample_rate(48000)
    eq.set_band(0, eq.LOW_SHELF, 80.0, 0.7, 6.0)
    assert eq.band_type(0) == eq.LOW_SHELF
    assert (eq.band_center_hz(0), eq.band_q(0)) == (80.0, 0.7)
    assert not eq.is_bypassed()
    assert 5.9 <= eq.response_db(20.0) <= 6.0
    assert abs(eq.response_db(1000.0)) < 0.2

    peak = eq.peak_gain_db()
    eq.set_auto_preamp(True)
    assert eq.auto_preamp() and eq.preamp_db() == -peak
    assert abs(eq.response_db(20.0)) < 0.05, "the response includes the preamp"
    sine = (np.sin(2 * np.pi * 40 * np.arange(96000) / 48000)).astype(np.float32)
    samples = np.repeat(sine[:, None], 2, axis=1)
    eq.process(samples)
    assert np.abs(samples).max() <= 1.0, "a full-scale 40 Hz sine does not clip"

    eq.set_preamp_db(-100)
    assert not eq.auto_preamp() and eq.preamp_db() == -96.0
    assert len(qv.drain_warnings()) == 1
    text = eq.format_parametric()
    eq.set_preset("PS_rock")
    assert (eq.band_type(0), eq.band_center_hz(0), eq.preamp_db()) == (eq.PEAKING, 400.0, 0.0)
    eq.load_parametric(text)
    assert eq.format_parametric() == text and eq.band_type(0) == eq.LOW_SHELF
    with pytest.raises(qv.QvError) as refused:
        eq.load_parametric("no filter")
    assert refused.value.status == qv.INVALID_ARG and refused.value.text.startswith("ERR_INVALID_ARG")
    assert eq.format_parametric() == text, "a refused text changes nothing"


def test_transition_time():
    assert eq.transition_ms() == 0.0
    eq.set_transition_ms(10)
    assert eq.transition_ms() == 10.0
    eq.set_transition_ms(0)


def _rock_jazz_custom():
    eq.set_preset("PS_jazz")
    eq.set_gain(1, 5.5)


@pytest.mark.parametrize("call, status, text", [
    (lambda: eq.set_preset("PS_Rock"), qv.NO_SUCH_PRESET, "ERR_NO_SUCH_PRESET"),
    (lambda: eq.preset_index("rock"), qv.NO_SUCH_PRESET, "ERR_NO_SUCH_PRESET"),
    (lambda: eq.preset_name(16), qv.NO_SUCH_PRESET, "ERR_NO_SUCH_PRESET"),
    (lambda: eq.preset_gain(-1, 9), qv.NO_SUCH_PRESET, "ERR_NO_SUCH_PRESET"),
    (lambda: eq.preset_gain(3, 8), qv.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
    (lambda: eq.band_center_hz(8), qv.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
    (lambda: eq.band_q(-1), qv.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
    (lambda: eq.gain(8), qv.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
    (lambda: eq.set_gain(8, 1.0), qv.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
    (lambda: eq.set_gain(0, math.inf), qv.INVALID_ARG, "ERR_INVALID_ARG"),
    (lambda: eq.coefficients(8), qv.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
    (lambda: eq.set_sample_rate(0), qv.BAD_SAMPLE_RATE, "ERR_BAD_SAMPLE_RATE"),
    (lambda: eq.set_sample_rate(384001), qv.BAD_SAMPLE_RATE, "ERR_BAD_SAMPLE_RATE"),
    (lambda: eq.set_band(8, eq.PEAKING, 100, 1, 3), qv.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
    (lambda: eq.set_band(0, 5, 100, 1, 3), qv.INVALID_ARG, "ERR_INVALID_ARG"),
    (lambda: eq.set_band(0, eq.HIGH_SHELF, 100, 50, 3), qv.INVALID_ARG, "ERR_INVALID_ARG"),
    (lambda: eq.set_band(0, eq.LOW_PASS, math.nan, 1), qv.INVALID_ARG, "ERR_INVALID_ARG"),
    (lambda: eq.band_type(8), qv.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
    (lambda: eq.set_preamp_db(math.nan), qv.INVALID_ARG, "ERR_INVALID_ARG"),
    (lambda: eq.set_transition_ms(1001), qv.INVALID_ARG, "ERR_INVALID_ARG"),
], ids=["set_preset unknown", "preset_index unknown", "preset_name 16", "preset_gain bad preset",
        "preset_gain bad band", "band_center_hz 8", "band_q -1", "gain 8", "set_gain band 8",
        "set_gain inf", "coefficients 8", "rate 0", "rate 384001", "set_band 8", "set_band type 5",
        "set_band Q 50", "set_band NaN Hz", "band_type 8", "set_preamp_db NaN", "transition 1001"])
def test_library_refusals_carry_status_and_text(call, status, text):
    _rock_jazz_custom()
    gains = [eq.gain(b) for b in range(8)]
    with pytest.raises(qv.QvError) as e:
        call()
    assert (e.value.status, e.value.text, str(e.value)) == (status, text, text)
    assert eq.sample_rate() == 44100 and not eq.is_bypassed()
    assert [eq.gain(b) for b in range(8)] == gains


def _block(seed, dtype=np.float32):
    i = np.arange(128, dtype=np.int64)
    return (((i * 31 + seed * 17) % 101 - 50) / 60.0).astype(dtype).reshape(64, 2)


def _misaligned():
    raw = np.zeros(64 * 2 * 4 + 1, dtype=np.uint8)
    return np.frombuffer(raw.data, dtype=np.float32, count=128, offset=1).reshape(64, 2)


def _read_only():
    a = _block(1)
    a.flags.writeable = False
    return a


BAD_ARRAYS = {
    "float64": (lambda: _block(1, np.float64), ValueError),
    "big-endian float32": (lambda: _block(1).astype(">f4"), ValueError),
    "int32": (lambda: _block(1, np.int32), ValueError),
    "one dimension": (lambda: _block(1).ravel(), ValueError),
    "three dimensions": (lambda: _block(1).reshape(16, 4, 2), ValueError),
    "nine channels": (lambda: np.zeros((4, 9), np.float32), ValueError),
    "no channels": (lambda: np.zeros((4, 0), np.float32), ValueError),
    "Fortran order": (lambda: np.asfortranarray(_block(1)), ValueError),
    "every other frame": (lambda: _block(1)[::2], ValueError),
    "channels reversed": (lambda: _block(1)[:, ::-1], ValueError),
    "read-only": (_read_only, ValueError),
    "misaligned": (_misaligned, ValueError),
    "a list": (lambda: [[0.0, 0.0]], TypeError),
}


@pytest.mark.parametrize("make, error", BAD_ARRAYS.values(), ids=BAD_ARRAYS.keys())
def test_bad_arrays_raise_before_the_library_is_called(make, error):
    # The block after the bad call comes out as when nothing happened between:
    # neither the settings nor the filter history changed.
    eq.set_preset("PS_rock")
    eq.process(_block(5))
    expected = _block(6)
    eq.process(expected)

    eq.reset_state()
    eq.process(_block(5))
    bad = make()
    before = np.array(bad, copy=True)
    with pytest.raises(error):
        eq.process(bad)
    assert np.array_equal(np.asarray(bad), before, equal_nan=True), "samples touched"
    after = _block(6)
    eq.process(after)
    assert after.tobytes() == expected.tobytes()
    assert qv.drain_warnings() == []


@pytest.mark.parametrize("dtype", [np.float32, np.int16])
def test_no_frames_is_fine(dtype):
    eq.set_preset("PS_rock")
    eq.process(np.zeros((0, 2), dtype))


def test_texts_may_be_bytes_and_other_types_are_refused():
    eq.set_preset(b"PS_rock")
    assert eq.preset_index(b"PS_rock") == eq.preset_index("PS_rock")
    with pytest.raises(TypeError):
        eq.set_preset(None)


@pytest.mark.parametrize("rate", [8000, 44100, 48000, 192000])
def test_response_is_the_cascade_of_the_designed_biquads(rate):
    """scipy's freqz of the coefficients the library designed gives the
    response the library answers, for every band type."""
    signal = pytest.importorskip("scipy.signal")
    eq.set_sample_rate(rate)
    layout = [(eq.LOW_SHELF, 80, 0.7, 6.0), (eq.HIGH_SHELF, 6000, 0.9, -4.5),
              (eq.PEAKING, 1000, 2.0, 3.0), (eq.LOW_PASS, 15000, 0.71, 0.0),
              (eq.HIGH_PASS, 30, 0.5, 0.0), (eq.PEAKING, 250, 8.0, -9.0),
              (eq.LOW_SHELF, 300, 0.3, -2.0), (eq.HIGH_SHELF, 2500, 4.0, 12.0)]
    for band, (kind, hz, q, db) in enumerate(layout):
        eq.set_band(band, kind, hz, q, db)
    hz = np.geomspace(20.0, 0.45 * rate, 200)
    total = np.zeros_like(hz)
    for band in range(8):
        b0, b1, b2, a0, a1, a2 = eq.coefficients(band)
        _, h = signal.freqz([b0, b1, b2], [a0, a1, a2], worN=hz, fs=rate)
        total += 20 * np.log10(np.abs(h))
    np.testing.assert_allclose(eq.response_db(hz), total, atol=1e-6)
