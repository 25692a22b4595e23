package qv;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.FloatBuffer;
import java.nio.ShortBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.IntStream;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

class EqualizerTest {
    @BeforeEach
    @AfterEach
    void loadState() {
        Equalizer.setPreset("PS_none");
        Equalizer.setSampleRate(44100);
        Equalizer.setTransitionMs(0.0);
        Warnings.drain();
    }

    // -- outputs against the C API ----------------------------------------------------------

    /** The ways in to processing, each equalizing a copy of the input and giving it back. */
    enum Path {
        ARRAY {
            float[] f32(float[] in, int frames, int channels) {
                float[] b = in.clone();
                Equalizer.process(b, frames, channels);
                return b;
            }

            short[] s16(short[] in, int frames, int channels) {
                short[] b = in.clone();
                Equalizer.process(b, frames, channels);
                return b;
            }
        },
        TYPED_BUFFER {
            float[] f32(float[] in, int frames, int channels) {
                // A view at an offset into a larger buffer: its position is where samples start.
                FloatBuffer b = direct(4 * (in.length + 3)).asFloatBuffer();
                b.position(3);
                b.slice().put(in);
                Equalizer.process(b, frames, channels);
                assertEquals(3, b.position(), "the position stays");
                float[] out = new float[in.length];
                b.get(out);
                return out;
            }

            short[] s16(short[] in, int frames, int channels) {
                ShortBuffer b = direct(2 * in.length).asShortBuffer();
                b.put(in).flip();
                Equalizer.process(b, frames, channels);
                short[] out = new short[in.length];
                b.get(out);
                return out;
            }
        },
        BYTE_BUFFER {
            float[] f32(float[] in, int frames, int channels) {
                ByteBuffer b = direct(4 * in.length + 8);
                b.position(8);
                b.slice().order(ByteOrder.nativeOrder()).asFloatBuffer().put(in);
                Equalizer.processFloats(b, frames, channels);
                float[] out = new float[in.length];
                b.slice().order(ByteOrder.nativeOrder()).asFloatBuffer().get(out);
                return out;
            }

            short[] s16(short[] in, int frames, int channels) {
                ByteBuffer b = direct(2 * in.length);
                b.asShortBuffer().put(in);
                Equalizer.processShorts(b, frames, channels);
                short[] out = new short[in.length];
                b.asShortBuffer().get(out);
                return out;
            }
        };

        abstract float[] f32(float[] in, int frames, int channels);

        abstract short[] s16(short[] in, int frames, int channels);
    }

    static ByteBuffer direct(int bytes) {
        return ByteBuffer.allocateDirect(bytes).order(ByteOrder.nativeOrder());
    }

    static Stream<Arguments> presetsAndPaths() throws Exception {
        int presets = Reference.get().presets;
        return IntStream.range(0, presets)
                .boxed()
                .flatMap(p -> Arrays.stream(Path.values()).map(path -> Arguments.of(p, path)));
    }

    static int[] bits(float[] samples) {
        int[] out = new int[samples.length];
        for (int i = 0; i < samples.length; ++i) out[i] = Float.floatToRawIntBits(samples[i]);
        return out;
    }

    @ParameterizedTest(name = "preset {0} through {1}")
    @MethodSource("presetsAndPaths")
    void everyPresetGivesTheCApisBits(int preset, Path path) throws Exception {
        Reference ref = Reference.get();
        Equalizer.setSampleRate(ref.rate);
        Equalizer.setPreset(Equalizer.presetName(preset));
        float[] f32 = path.f32(ref.f32In, ref.frames, ref.channels);
        assertArrayEquals(bits(ref.f32Out[preset]), bits(f32), "float32");
        Equalizer.resetState();
        short[] s16 = path.s16(ref.s16In, ref.frames, ref.channels);
        assertArrayEquals(ref.s16Out[preset], s16, "int16");
    }

    // -- settings and queries ---------------------------------------------------------------

    @Test
    void presetsBandsAndGains() {
        List<String> names = Equalizer.presetNames();
        assertEquals(Equalizer.presetCount(), names.size());
        assertEquals("PS_none", names.get(0));
        int rock = Equalizer.presetIndex("PS_rock");
        assertEquals("PS_rock", Equalizer.presetName(rock));
        assertEquals(8, Equalizer.bandCount());
        assertEquals(400.0, Equalizer.bandCenterHz(0));
        assertEquals(9600.0, Equalizer.bandCenterHz(7));
        assertEquals(0.8, Equalizer.bandQ(3));

        assertTrue(Equalizer.isBypassed());
        Equalizer.setPreset("PS_rock");
        assertFalse(Equalizer.isBypassed());
        for (int b = 0; b < 8; ++b) assertEquals(Equalizer.presetGain(rock, b), Equalizer.gain(b));

        Equalizer.setGain(2, 30.0);
        assertEquals(24.0, Equalizer.gain(2));
        assertEquals(Arrays.asList("gain clamp band2 30.000 -> [-24,24]"), Warnings.drain());
        assertEquals(0, Warnings.count());
        Equalizer.setSampleRate(96000);
        assertEquals(96000, Equalizer.sampleRate());
    }

    @Test
    void curveInOneCall() {
        double[] hz = {0.0, 20.0, 400.0, 1000.0, 9600.0, 20000.0, Double.NaN, -1.0};
        assertArrayEquals(new double[hz.length], Equalizer.responseDb(hz), "bypassed: 0 dB");
        Equalizer.setPreset("PS_rock");
        double[] curve = Equalizer.responseDb(hz);
        for (int i = 0; i < hz.length; ++i) assertEquals(Equalizer.responseDb(hz[i]), curve[i]);
        assertEquals(0, Equalizer.responseDb(new double[0]).length);
        double[] c = Equalizer.coefficients(0);
        assertEquals(6, c.length);
        assertTrue(c[3] > 0.0 && c[0] != c[3], "a peaking band at gain: b0 differs from a0");
    }

    @Test
    void bandLayoutAndHeadroom() {
        Equalizer.setSampleRate(48000);
        Equalizer.setBand(0, Equalizer.LOW_SHELF, 80.0, 0.7, 6.0);
        assertEquals(Equalizer.LOW_SHELF, Equalizer.bandType(0));
        assertEquals(80.0, Equalizer.bandCenterHz(0));
        assertEquals(0.7, Equalizer.bandQ(0));
        assertFalse(Equalizer.isBypassed());
        double low = Equalizer.responseDb(20.0);
        assertTrue(low >= 5.9 && low <= 6.0, "a +6 dB low shelf at 20 Hz: " + low);
        assertEquals(0.0, Equalizer.responseDb(1000.0), 0.2);

        double peak = Equalizer.peakGainDb();
        Equalizer.setAutoPreamp(true);
        assertTrue(Equalizer.autoPreamp());
        assertEquals(-peak, Equalizer.preampDb());
        assertEquals(0.0, Equalizer.responseDb(20.0) + 0.0, 0.05, "the response includes it");
        Equalizer.setPreampDb(-100.0);
        assertFalse(Equalizer.autoPreamp(), "a preamp of one's own ends the automatic one");
        assertEquals(-96.0, Equalizer.preampDb());
        assertEquals(1, Warnings.drain().size(), "the clamp is warned");

        String text = Equalizer.formatParametric();
        Equalizer.setPreset("PS_rock");
        assertEquals(Equalizer.PEAKING, Equalizer.bandType(0));
        assertEquals(400.0, Equalizer.bandCenterHz(0));
        assertEquals(0.0, Equalizer.preampDb());

        Equalizer.loadParametric(text);
        assertEquals(text, Equalizer.formatParametric(), "the text loads back to the same");
        assertEquals(Equalizer.LOW_SHELF, Equalizer.bandType(0));
        assertEquals(-96.0, Equalizer.preampDb());
        QvException e = assertThrows(QvException.class, () -> Equalizer.loadParametric("no filter"));
        assertEquals(QvException.INVALID_ARG, e.status());
        assertTrue(e.text().startsWith("ERR_INVALID_ARG"), e.text());
        assertEquals(text, Equalizer.formatParametric(), "a refused text changes nothing");
    }

    @Test
    void transitionTime() {
        assertEquals(0.0, Equalizer.transitionMs());
        Equalizer.setTransitionMs(10.0);
        assertEquals(10.0, Equalizer.transitionMs());
    }

    // -- refusals ---------------------------------------------------------------------------

    static Stream<Arguments> refusals() {
        return Stream.of(
                Arguments.of("setPreset(unknown)", (Executable) () -> Equalizer.setPreset("PS_Rock"),
                        QvException.NO_SUCH_PRESET, "ERR_NO_SUCH_PRESET"),
                Arguments.of("presetIndex(unknown)", (Executable) () -> Equalizer.presetIndex("rock"),
                        QvException.NO_SUCH_PRESET, "ERR_NO_SUCH_PRESET"),
                Arguments.of("presetName(16)", (Executable) () -> Equalizer.presetName(16),
                        QvException.NO_SUCH_PRESET, "ERR_NO_SUCH_PRESET"),
                Arguments.of("presetGain(-1, 9)", (Executable) () -> Equalizer.presetGain(-1, 9),
                        QvException.NO_SUCH_PRESET, "ERR_NO_SUCH_PRESET"),
                Arguments.of("presetGain(3, 8)", (Executable) () -> Equalizer.presetGain(3, 8),
                        QvException.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
                Arguments.of("bandCenterHz(8)", (Executable) () -> Equalizer.bandCenterHz(8),
                        QvException.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
                Arguments.of("bandQ(-1)", (Executable) () -> Equalizer.bandQ(-1),
                        QvException.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
                Arguments.of("gain(8)", (Executable) () -> Equalizer.gain(8),
                        QvException.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
                Arguments.of("setGain(8, 1)", (Executable) () -> Equalizer.setGain(8, 1.0),
                        QvException.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
                Arguments.of("setGain(0, NaN)", (Executable) () -> Equalizer.setGain(0, Double.NaN),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"),
                Arguments.of("setBand(8, ...)",
                        (Executable) () -> Equalizer.setBand(8, Equalizer.PEAKING, 100, 1, 3),
                        QvException.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
                Arguments.of("setBand(0, type 5, ...)",
                        (Executable) () -> Equalizer.setBand(0, 5, 100, 1, 3),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"),
                Arguments.of("setBand(0, ..., Q 50, ...)",
                        (Executable) () -> Equalizer.setBand(0, Equalizer.HIGH_SHELF, 100, 50, 3),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"),
                Arguments.of("setBand(0, ..., NaN Hz, ...)",
                        (Executable) () -> Equalizer.setBand(0, Equalizer.LOW_PASS, Double.NaN, 1, 0),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"),
                Arguments.of("bandType(8)", (Executable) () -> Equalizer.bandType(8),
                        QvException.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
                Arguments.of("setTransitionMs(1001)",
                        (Executable) () -> Equalizer.setTransitionMs(1001.0),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"),
                Arguments.of("setTransitionMs(NaN)",
                        (Executable) () -> Equalizer.setTransitionMs(Double.NaN),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"),
                Arguments.of("setPreampDb(NaN)", (Executable) () -> Equalizer.setPreampDb(Double.NaN),
                        QvException.INVALID_ARG, "ERR_INVALID_ARG"),
                Arguments.of("coefficients(8)", (Executable) () -> Equalizer.coefficients(8),
                        QvException.NO_SUCH_BAND, "ERR_NO_SUCH_BAND"),
                Arguments.of("setSampleRate(0)", (Executable) () -> Equalizer.setSampleRate(0),
                        QvException.BAD_SAMPLE_RATE, "ERR_BAD_SAMPLE_RATE"),
                Arguments.of("setSampleRate(384001)",
                        (Executable) () -> Equalizer.setSampleRate(384001),
                        QvException.BAD_SAMPLE_RATE, "ERR_BAD_SAMPLE_RATE"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void libraryRefusalsCarryStatusAndText(String what, Executable call, int status, String text) {
        Equalizer.setPreset("PS_jazz");
        Equalizer.setGain(1, 5.5);
        double[] gains = new double[8];
        for (int b = 0; b < 8; ++b) gains[b] = Equalizer.gain(b);
        QvException e = assertThrows(QvException.class, call);
        assertEquals(status, e.status());
        assertEquals(text, e.text());
        assertEquals(text, e.getMessage());
        assertEquals(44100, Equalizer.sampleRate());
        assertFalse(Equalizer.isBypassed());
        for (int b = 0; b < 8; ++b) assertEquals(gains[b], Equalizer.gain(b), "band " + b);
    }

    // -- bad arguments never reach the library ----------------------------------------------

    static final int FRAMES = 64;
    static final int CHANNELS = 2;

    static float[] block(int seed) {
        float[] b = new float[FRAMES * CHANNELS];
        for (int i = 0; i < b.length; ++i) b[i] = ((i * 31 + seed * 17) % 101 - 50) / 60.0f;
        return b;
    }

    /** A bad call, with the samples it was given (checked untouched afterwards), if any. */
    static final class Bad {
        final String what;
        final Executable call;
        final Runnable untouched;

        Bad(String what, Executable call, Runnable untouched) {
            this.what = what;
            this.call = call;
            this.untouched = untouched;
        }

        @Override
        public String toString() {
            return what;
        }
    }

    static Bad bad(String what, Executable call) {
        return new Bad(what, call, () -> {});
    }

    static Bad badFloats(String what, float[] given, Executable call) {
        float[] copy = given.clone();
        return new Bad(what, call, () -> assertArrayEquals(copy, given, "samples touched"));
    }

    static Bad badBuffer(String what, ByteBuffer given, Executable call) {
        ByteBuffer copy = ByteBuffer.allocate(given.capacity()).put((ByteBuffer) given.duplicate().clear());
        return new Bad(what, call, () -> assertEquals(copy.clear(), given.duplicate().clear(), "samples touched"));
    }

    static List<Bad> badCalls() {
        List<Bad> bads = new ArrayList<>();
        float[] f = block(1);
        short[] s = new short[FRAMES * CHANNELS];
        bads.add(bad("null float[]", () -> Equalizer.process((float[]) null, FRAMES, CHANNELS)));
        bads.add(bad("null short[]", () -> Equalizer.process((short[]) null, 1, 1)));
        bads.add(bad("null FloatBuffer", () -> Equalizer.process((FloatBuffer) null, 1, 1)));
        bads.add(bad("null ByteBuffer", () -> Equalizer.processShorts(null, 1, 1)));
        bads.add(badFloats("float[] one sample short", f, () -> Equalizer.process(f, FRAMES + 1, CHANNELS)));
        bads.add(bad("short[] one frame short", () -> Equalizer.process(s, FRAMES / 2 + 1, 4)));
        for (int channels : new int[] {0, -1, 9, Integer.MIN_VALUE})
            bads.add(badFloats("channels " + channels, f, () -> Equalizer.process(f, 1, channels)));
        bads.add(badFloats("negative frames", f, () -> Equalizer.process(f, -1, CHANNELS)));
        bads.add(badFloats("frames * channels beyond 32 bits", f,
                () -> Equalizer.process(f, Integer.MAX_VALUE, 8)));
        bads.add(bad("heap FloatBuffer",
                () -> Equalizer.process(FloatBuffer.wrap(block(2)), FRAMES, CHANNELS)));
        ByteBuffer big = ByteBuffer.allocateDirect(4 * FRAMES * CHANNELS);
        bads.add(badBuffer("big-endian ByteBuffer", big,
                () -> Equalizer.processFloats(big, FRAMES, CHANNELS)));
        ByteBuffer odd = direct(4 * FRAMES * CHANNELS + 4);
        odd.asFloatBuffer().put(block(3));
        odd.position(1);
        bads.add(badBuffer("floats at an odd byte", odd,
                () -> Equalizer.processFloats(odd, FRAMES, CHANNELS)));
        ByteBuffer odd16 = direct(2 * FRAMES * CHANNELS + 2);
        odd16.put(0, (byte) 77).position(1);
        bads.add(badBuffer("shorts at an odd byte", odd16,
                () -> Equalizer.processShorts(odd16, FRAMES, CHANNELS)));
        ByteBuffer readOnly = direct(4 * FRAMES * CHANNELS);
        bads.add(bad("read-only buffer",
                () -> Equalizer.process(readOnly.asReadOnlyBuffer().asFloatBuffer(), FRAMES, CHANNELS)));
        ByteBuffer shortOne = direct(4 * FRAMES * CHANNELS);
        shortOne.put(0, (byte) 1).limit(4 * FRAMES * CHANNELS - 1);
        bads.add(badBuffer("ByteBuffer a byte short", shortOne,
                () -> Equalizer.processFloats(shortOne, FRAMES, CHANNELS)));
        FloatBuffer moved = direct(4 * FRAMES * CHANNELS).asFloatBuffer();
        moved.position(1);
        bads.add(bad("FloatBuffer past its position",
                () -> Equalizer.process(moved, FRAMES, CHANNELS)));
        bads.add(bad("null preset name", () -> Equalizer.setPreset(null)));
        bads.add(bad("null preset name to look up", () -> Equalizer.presetIndex(null)));
        bads.add(bad("null frequencies", () -> Equalizer.responseDb((double[]) null)));
        return bads;
    }

    /**
     * The equalizer engaged with history; after the bad call, the next block must come out as it
     * does when nothing happened between: neither settings nor history changed.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("badCalls")
    void badArgumentsThrowBeforeTheLibraryIsCalled(Bad bad) {
        Equalizer.setPreset("PS_rock");
        Equalizer.process(block(5), FRAMES, CHANNELS);
        float[] expected = block(6);
        Equalizer.process(expected, FRAMES, CHANNELS);

        Equalizer.resetState();
        Equalizer.process(block(5), FRAMES, CHANNELS);
        assertThrows(IllegalArgumentException.class, bad.call);
        bad.untouched.run();
        float[] next = block(6);
        Equalizer.process(next, FRAMES, CHANNELS);
        assertArrayEquals(bits(expected), bits(next));
        assertEquals(0, Warnings.count());
    }

    @ParameterizedTest
    @EnumSource(Path.class)
    void zeroFramesIsFine(Path path) {
        Equalizer.setPreset("PS_rock");
        float[] in = block(1);
        assertArrayEquals(in, path.f32(in, 0, CHANNELS));
    }
}
