import os
import subprocess

import numpy as np
import pytest
import soundfile

import qv
import qv.batch

# Short files of each kind of path through `qv eq`: 16-bit PCM (int16
# processing, saturating), float WAV with a NaN (kept as the float output
# holds it), 24-bit FLAC loud enough to clip (float processing, libsndfile's
# clipping), mono to three channels, three rates.
INPUTS = {
    "pcm16.wav": (48000, 2, "PCM_16", 0.9),
    "float.wav": (44100, 1, "FLOAT", 0.5),
    "pcm24.flac": (96000, 2, "PCM_24", 0.95),
    "three.aiff": (22050, 3, "PCM_16", 0.3),
    "pcm32.wav": (8000, 2, "PCM_32", 0.95),
}


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    where = tmp_path_factory.mktemp("in")
    rng = np.random.default_rng(7)
    paths = []
    for name, (rate, channels, subtype, level) in INPUTS.items():
        samples = rng.uniform(-level, level, (rate // 4, channels)).astype(np.float32)
        if subtype == "FLOAT":
            samples[100, 0] = np.nan
        path = str(where / name)
        soundfile.write(path, samples, rate, subtype=subtype)
        paths.append(path)
    broken = where / "broken.wav"
    broken.write_bytes(b"RIFF\x10\x00\x00\x00WAVEnot a wave file")
    return paths, str(broken)


@pytest.fixture(scope="module")
def by_the_tool(inputs, qv_cli, tmp_path_factory):
    out = tmp_path_factory.mktemp("tool")
    for path in inputs[0]:
        subprocess.run([qv_cli, "eq", "-q", path, str(out / os.path.basename(path)),
                        "--preset", "PS_rock"], check=True, stderr=subprocess.DEVNULL)
    return out


def same_audio(a, b):
    """The same type, format and samples, bit for bit (read as the integers
    or floats the file holds). Whole files may differ where libsndfile
    writes the time: the PEAK chunk of a float WAV holds a timestamp."""
    info_a, info_b = soundfile.info(a), soundfile.info(b)
    fields = ("format", "subtype", "endian", "samplerate", "channels", "frames")
    if any(getattr(info_a, f) != getattr(info_b, f) for f in fields):
        return False
    dtype = {"PCM_16": "int16", "FLOAT": "float32"}.get(info_a.subtype, "int32")
    return soundfile.read(a, dtype=dtype)[0].tobytes() == soundfile.read(b, dtype=dtype)[0].tobytes()


def check_batch(results, inputs, by_the_tool, out_dir):
    paths, broken = inputs
    assert [r.path for r in results] == paths + [broken]
    for r in results[:-1]:
        assert r.error is None, r.error
        assert r.output == os.path.join(out_dir, os.path.basename(r.path))
        reference = by_the_tool / os.path.basename(r.path)
        assert same_audio(r.output, reference), r.path
    failed = results[-1]
    assert failed.output is None and "broken.wav" in failed.error
    assert not os.path.exists(os.path.join(out_dir, "broken.wav"))


def test_a_local_pool_writes_what_qv_eq_writes(inputs, by_the_tool, tmp_path):
    paths, broken = inputs
    results = qv.batch.equalize_files(paths + [broken], tmp_path, preset="PS_rock", workers=2)
    check_batch(results, inputs, by_the_tool, str(tmp_path))


def test_a_two_worker_cluster_writes_what_qv_eq_writes(inputs, by_the_tool, tmp_path):
    distributed = pytest.importorskip("distributed")
    paths, broken = inputs
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        results = qv.batch.equalize_files(paths + [broken], tmp_path, preset="PS_rock",
                                          client=client)
        workers = client.run(os.getpid)
    assert len(set(workers.values())) == 2
    check_batch(results, inputs, by_the_tool, str(tmp_path))


@pytest.mark.parametrize("paths, preset, error", [
    (["a/x.wav", "b/x.wav"], "PS_rock", ValueError),
    (["x.wav"], "PS_nothing", qv.QvError),
], ids=["two inputs one name", "unknown preset"])
def test_refused_before_any_work(paths, preset, error, tmp_path):
    out = tmp_path / "out"
    with pytest.raises(error):
        qv.batch.equalize_files(paths, out, preset=preset)
    assert not out.exists()
