import pytest

import qv
from qv import TranscodeProfile


def test_fields_json_and_ffmpeg_arguments():
    with TranscodeProfile("Phone") as p:
        assert p.get("ProfileName") == "Phone" and p.get("FormatQuality") == "0"
        p.set("FormatCreator", "hevc")
        p.set("AudioBitrate", "128000")
        p.set("VideoWidth", "1920")
        p.set("VideoHeight", "1080")
        p.validate()
        assert p.file_type() == ".mp4"
        assert p.parsed_uint("AudioBitrate") == 128000
        assert p.ffmpeg_options() == "-c:v libx265 -b:a 128000 -s 1920x1080 "
        assert p.ffmpeg_arguments() == ["-c:v", "libx265", "-b:a", "128000", "-s", "1920x1080"]
        with TranscodeProfile.from_json(p.to_json()) as copy:
            assert copy.index != p.index
            assert all(copy.get(f) == p.get(f) for f in qv.field_types())
    assert qv.drain_warnings() == []


def test_schema():
    types = qv.field_types()
    assert len(types) == 17 and next(iter(types)) == "ProfileName"
    assert (types["AudioBitrate"], types["AlwaysReencode"], types["FormatQuality"]) == (
        "uint_string", "bool", "int")


def test_texts_that_are_not_ascii():
    with TranscodeProfile() as p:
        name = "Caf\u00e9 \u266a \U0001F3B5"
        p.set("ProfileName", name)
        assert p.get("ProfileName") == name and name in p.to_json()
        p.set("ProfileName", "\u20ac" * 50)
        assert p.get("ProfileName") == "\u20ac" * 42, "cut to 127 bytes, never inside a character"
        p.set("ProfileName", b"ab\xff")
        assert p.get("ProfileName") == "ab\ufffd"
        with pytest.raises(qv.QvError) as e:
            p.to_json()
        assert (e.value.status, e.value.text) == (qv.OOM, "ERR_OOM")


def test_invalid_texts_are_stored_flagged_and_reported():
    with TranscodeProfile() as p:
        p.set("FormatQuality", "high")
        assert not p.is_valid("FormatQuality") and p.get("FormatQuality") == "high"
        with pytest.raises(qv.QvError) as e:
            p.set("AudioBitrate", "12k")
        assert (e.value.status, e.value.text) == (qv.FIELD_INVALID, "ERR_FIELD_INVALID:AudioBitrate")
        assert p.get("AudioBitrate") == "12k"
        assert qv.drain_warnings() == ["ERR_FIELD_INVALID:AudioBitrate"]
        with pytest.raises(qv.QvError) as e:
            p.validate()
        assert e.value.text == "ERR_FIELD_INVALID:FormatQuality", "the first invalid field"
        assert qv.drain_warnings() == ["ERR_FIELD_INVALID:FormatQuality",
                                       "ERR_FIELD_INVALID:AudioBitrate"]
        assert p.ffmpeg_arguments() == []


@pytest.mark.parametrize("call, status, text", [
    (lambda p: p.set("Bitrate", "1"), qv.UNKNOWN_FIELD, "ERR_UNKNOWN_FIELD"),
    (lambda p: p.get("profilename"), qv.UNKNOWN_FIELD, "ERR_UNKNOWN_FIELD"),
    (lambda p: p.is_valid("FileType"), qv.UNKNOWN_FIELD, "ERR_UNKNOWN_FIELD"),
    (lambda p: TranscodeProfile.from_json("[]"), qv.INVALID_ARG, "ERR_INVALID_ARG"),
    (lambda p: TranscodeProfile.from_json('{"ProfileName":'), qv.INVALID_ARG, "ERR_INVALID_ARG"),
    (lambda p: TranscodeProfile.from_json("/*c*/{}"), qv.INVALID_ARG, "ERR_INVALID_ARG"),
], ids=["set unknown", "get unknown", "is_valid unknown", "json array", "json cut",
        "json comment"])
def test_library_refusals_carry_status_and_text(call, status, text):
    with TranscodeProfile("kept") as p:
        json = p.to_json()
        with pytest.raises(qv.QvError) as e:
            call(p)
        assert (e.value.status, e.value.text) == (status, text)
        assert p.to_json() == json
    with TranscodeProfile() as nxt:
        assert nxt.index == 0, "no slot was left taken"


def test_a_full_table_and_slots_freed_by_close():
    profiles = [TranscodeProfile() for _ in range(64)]
    try:
        for make in (TranscodeProfile, lambda: TranscodeProfile.from_json("{}")):
            with pytest.raises(qv.QvError) as e:
                make()
            assert (e.value.status, e.value.text) == (qv.OOM, "ERR_OOM")
        profiles[5].close()
        with TranscodeProfile() as again:
            assert again.index == 5
    finally:
        for p in profiles:
            p.close()


USES = {
    "get": lambda p: p.get("ProfileName"),
    "set": lambda p: p.set("ProfileName", "x"),
    "is_valid": lambda p: p.is_valid("ProfileName"),
    "parsed_uint": lambda p: p.parsed_uint("AudioBitrate"),
    "validate": TranscodeProfile.validate,
    "file_type": TranscodeProfile.file_type,
    "to_json": TranscodeProfile.to_json,
    "ffmpeg_options": TranscodeProfile.ffmpeg_options,
    "ffmpeg_arguments": TranscodeProfile.ffmpeg_arguments,
    "index": lambda p: p.index,
    "with": lambda p: p.__enter__(),
}


@pytest.mark.parametrize("use", USES.values(), ids=USES.keys())
def test_a_closed_profile_raises_on_use(use):
    # Its slot may already be another's: that one is never touched.
    closed = TranscodeProfile("old")
    old_index = closed.index
    closed.close()
    closed.close()
    assert closed.closed
    with TranscodeProfile("new") as owner:
        assert owner.index == old_index
        json = owner.to_json()
        with pytest.raises(ValueError, match="closed"):
            use(closed)
        assert owner.to_json() == json


@pytest.mark.parametrize("call", [
    lambda p: p.set(None, "x"), lambda p: p.set("ProfileName", None), lambda p: p.get(1),
    lambda p: TranscodeProfile.from_json(None), lambda p: TranscodeProfile(3),
], ids=["set field", "set text", "get", "from_json", "name"])
def test_arguments_of_other_types(call):
    with TranscodeProfile() as p:
        json = p.to_json()
        with pytest.raises(TypeError):
            call(p)
        assert p.to_json() == json
    with TranscodeProfile() as nxt:
        assert nxt.index == 0
