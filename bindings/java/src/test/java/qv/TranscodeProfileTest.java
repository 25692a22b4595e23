package qv;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class TranscodeProfileTest {
    @AfterEach
    void emptyTheLog() {
        Warnings.drain();
    }

    @Test
    void fieldsJsonAndFfmpegArguments() {
        try (TranscodeProfile p = new TranscodeProfile("Phone")) {
            assertEquals("Phone", p.get("ProfileName"));
            assertEquals("0", p.get("FormatQuality"));
            p.set("FormatCreator", "hevc");
            p.set("AudioBitrate", "128000");
            p.set("VideoWidth", "1920");
            p.set("VideoHeight", "1080");
            p.validate();
            assertEquals(".mp4", p.fileType());
            assertEquals(128000L, p.parsedUint("AudioBitrate"));
            assertEquals("-c:v libx265 -b:a 128000 -s 1920x1080 ", p.ffmpegOptions());
            assertEquals(Arrays.asList("-c:v", "libx265", "-b:a", "128000", "-s", "1920x1080"),
                    p.ffmpegArguments());

            try (TranscodeProfile copy = TranscodeProfile.fromJson(p.toJson())) {
                assertTrue(copy.index() != p.index());
                for (String field : TranscodeProfile.fieldTypes().keySet())
                    assertEquals(p.get(field), copy.get(field), field);
                assertEquals(p.ffmpegArguments(), copy.ffmpegArguments());
            }
        }
        assertEquals(Collections.emptyList(), Warnings.drain());
    }

    @Test
    void schema() {
        Map<String, String> types = TranscodeProfile.fieldTypes();
        assertEquals(17, types.size());
        assertEquals("ProfileName", types.keySet().iterator().next());
        assertEquals("uint_string", types.get("AudioBitrate"));
        assertEquals("bool", types.get("AlwaysReencode"));
        assertEquals("int", types.get("FormatQuality"));
    }

    @Test
    void textsThatAreNotAscii() {
        try (TranscodeProfile p = new TranscodeProfile()) {
            String name = "Caf\u00e9 \u266a \ud83c\udfb5";
            p.set("ProfileName", name);
            assertEquals(name, p.get("ProfileName"));
            assertTrue(p.toJson().contains(name));
            // Cut to 127 bytes, never inside a character: 42 three-byte characters fit.
            String euros = String.join("", Collections.nCopies(50, "\u20ac"));
            p.set("ProfileName", euros);
            assertEquals(euros.substring(0, 42), p.get("ProfileName"));
            p.set("ProfileName", "a\u0000b");
            assertEquals("a", p.get("ProfileName"), "a text ends at its first NUL");
        }
    }

    @Test
    void invalidTextsStoredFlaggedAndReported() {
        try (TranscodeProfile p = new TranscodeProfile()) {
            p.set("FormatQuality", "high");
            assertFalse(p.isValid("FormatQuality"));
            assertEquals("high", p.get("FormatQuality"));
            QvException e = assertThrows(QvException.class, () -> p.set("AudioBitrate", "12k"));
            assertEquals(QvException.FIELD_INVALID, e.status());
            assertEquals("ERR_FIELD_INVALID:AudioBitrate", e.text());
            assertEquals("12k", p.get("AudioBitrate"));
            assertEquals(Arrays.asList("ERR_FIELD_INVALID:AudioBitrate"), Warnings.drain());

            e = assertThrows(QvException.class, p::validate);
            assertEquals("ERR_FIELD_INVALID:FormatQuality", e.text(), "the first invalid field");
            assertEquals(Arrays.asList("ERR_FIELD_INVALID:FormatQuality",
                            "ERR_FIELD_INVALID:AudioBitrate"), Warnings.drain());
            assertEquals(Collections.emptyList(), p.ffmpegArguments(), "an invalid number sets nothing");
        }
    }

    static Stream<Arguments> refusals() {
        return Stream.of(
                Arguments.of("set(unknown field)", (Consumer<TranscodeProfile>) p -> p.set("Bitrate", "1"),
                        QvException.UNKNOWN_FIELD, "ERR_UNKNOWN_FIELD"),
                Arguments.of("get(unknown field)", (Consumer<TranscodeProfile>) p -> p.get("profilename"),
                        QvException.UNKNOWN_FIELD, "ERR_UNKNOWN_FIELD"),
                Arguments.of("isValid(unknown field)",
                        (Consumer<TranscodeProfile>) p -> p.isValid("FileType"),
                        QvException.UNKNOWN_FIELD, "ERR_UNKNOWN_FIELD"),
                Arguments.of("fromJson(array)", (Consumer<TranscodeProfile>) p -> TranscodeProfile.fromJson("[]"),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"),
                Arguments.of("fromJson(malformed)",
                        (Consumer<TranscodeProfile>) p -> TranscodeProfile.fromJson("{\"ProfileName\":"),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"),
                Arguments.of("fromJson(comment)",
                        (Consumer<TranscodeProfile>) p -> TranscodeProfile.fromJson("/*c*/{}"),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void libraryRefusalsCarryStatusAndText(
            String what, Consumer<TranscodeProfile> call, int status, String text) {
        try (TranscodeProfile p = new TranscodeProfile("kept")) {
            String json = p.toJson();
            QvException e = assertThrows(QvException.class, () -> call.accept(p));
            assertEquals(status, e.status());
            assertEquals(text, e.text());
            assertEquals(json, p.toJson(), "the profile is as it was");
        }
        try (TranscodeProfile next = new TranscodeProfile()) {
            assertEquals(0, next.index(), "no slot was left taken");
        }
    }

    @Test
    void aFullTableAndSlotsFreedByClose() {
        List<TranscodeProfile> all = new ArrayList<>();
        try {
            for (int i = 0; i < 64; ++i) all.add(new TranscodeProfile());
            QvException e = assertThrows(QvException.class, TranscodeProfile::new);
            assertEquals(QvException.OOM, e.status());
            assertEquals("ERR_OOM", e.text());
            e = assertThrows(QvException.class, () -> TranscodeProfile.fromJson("{}"));
            assertEquals(QvException.OOM, e.status());
            all.get(5).close();
            try (TranscodeProfile again = new TranscodeProfile()) {
                assertEquals(5, again.index());
            }
        } finally {
            for (TranscodeProfile p : all) p.close();
        }
    }

    static Stream<Arguments> uses() {
        return Stream.of(
                Arguments.of("get", (Consumer<TranscodeProfile>) p -> p.get("ProfileName")),
                Arguments.of("set", (Consumer<TranscodeProfile>) p -> p.set("ProfileName", "x")),
                Arguments.of("isValid", (Consumer<TranscodeProfile>) p -> p.isValid("ProfileName")),
                Arguments.of("parsedUint", (Consumer<TranscodeProfile>) p -> p.parsedUint("AudioBitrate")),
                Arguments.of("validate", (Consumer<TranscodeProfile>) TranscodeProfile::validate),
                Arguments.of("fileType", (Consumer<TranscodeProfile>) TranscodeProfile::fileType),
                Arguments.of("toJson", (Consumer<TranscodeProfile>) TranscodeProfile::toJson),
                Arguments.of("ffmpegOptions", (Consumer<TranscodeProfile>) TranscodeProfile::ffmpegOptions),
                Arguments.of("ffmpegArguments", (Consumer<TranscodeProfile>) TranscodeProfile::ffmpegArguments));
    }

    /** The slot of a closed profile may already belong to another: it is never touched. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("uses")
    void aClosedProfileThrowsOnUse(String what, Consumer<TranscodeProfile> use) {
        TranscodeProfile closed = new TranscodeProfile("old");
        closed.close();
        closed.close();
        assertTrue(closed.isClosed());
        try (TranscodeProfile owner = new TranscodeProfile("new")) {
            assertEquals(closed.index(), owner.index());
            String json = owner.toJson();
            assertThrows(IllegalStateException.class, () -> use.accept(closed));
            assertEquals(json, owner.toJson());
        }
    }

    @Test
    void nullArguments() {
        try (TranscodeProfile p = new TranscodeProfile()) {
            String json = p.toJson();
            assertThrows(IllegalArgumentException.class, () -> p.set(null, "x"));
            assertThrows(IllegalArgumentException.class, () -> p.set("ProfileName", null));
            assertThrows(IllegalArgumentException.class, () -> p.get(null));
            assertThrows(IllegalArgumentException.class, () -> p.isValid(null));
            assertThrows(IllegalArgumentException.class, () -> TranscodeProfile.fromJson(null));
            assertThrows(IllegalArgumentException.class, () -> new TranscodeProfile(null));
            assertEquals(json, p.toJson());
        }
        try (TranscodeProfile next = new TranscodeProfile()) {
            assertEquals(0, next.index(), "no slot was taken");
        }
    }
}
