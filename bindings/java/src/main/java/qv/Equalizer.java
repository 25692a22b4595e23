package qv;

import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.FloatBuffer;
import java.nio.ShortBuffer;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * The library's eight-band equalizer (qveq.h). There is one per process, so every method is
 * static; calls from several threads are made one at a time.
 *
 * <p>Processing equalizes interleaved samples in place: {@code frames} frames of {@code channels}
 * samples (1 to 8), from a {@code float[]} or {@code short[]} (pinned, without a copy where the
 * JVM allows), or from a direct buffer (zero copy, for audio callbacks) starting at its position,
 * which stays where it is. A null, a buffer too short, a channel count outside 1..8, negative
 * frames, a buffer that is not direct, read-only, not in the platform's byte order or not aligned
 * for its samples is an {@link IllegalArgumentException}, raised before the library is called. The
 * library's own refusals (a bad band, preset or rate) are {@link QvException}s.
 */
public final class Equalizer {
    /** The most channels a buffer may have. */
    public static final int MAX_CHANNELS = 8;

    private Equalizer() {}

    // -- presets and bands -------------------------------------------------------------------

    public static int presetCount() {
        synchronized (Native.LOCK) {
            return Native.presetCount();
        }
    }

    /** The name of preset {@code preset}, e.g. "PS_rock". */
    public static String presetName(int preset) {
        synchronized (Native.LOCK) {
            byte[] name = Native.presetName(preset);
            if (name == null) throw failure(QvException.NO_SUCH_PRESET);
            return Native.javaText(name);
        }
    }

    /** Every preset's name, in index order. */
    public static List<String> presetNames() {
        synchronized (Native.LOCK) {
            int n = Native.presetCount();
            List<String> names = new ArrayList<>(n);
            for (int p = 0; p < n; ++p) names.add(Native.javaText(Native.presetName(p)));
            return Collections.unmodifiableList(names);
        }
    }

    /** The index of the preset named exactly {@code name}. */
    public static int presetIndex(String name) {
        byte[] text = Native.cText(nonNull(name, "name"));
        synchronized (Native.LOCK) {
            int index = Native.presetIndexByName(text);
            if (index < 0) throw failure(QvException.NO_SUCH_PRESET);
            return index;
        }
    }

    /** The gain in dB that preset {@code preset} gives band {@code band}. */
    public static double presetGain(int preset, int band) {
        synchronized (Native.LOCK) {
            double gain = Native.presetGain(preset, band);
            if (preset < 0 || preset >= Native.presetCount())
                throw failure(QvException.NO_SUCH_PRESET);
            checkBand(band);
            return gain;
        }
    }

    public static int bandCount() {
        synchronized (Native.LOCK) {
            return Native.bandCount();
        }
    }

    public static double bandCenterHz(int band) {
        synchronized (Native.LOCK) {
            double value = Native.bandCenterHz(band);
            checkBand(band);
            return value;
        }
    }

    public static double bandQ(int band) {
        synchronized (Native.LOCK) {
            double value = Native.bandQ(band);
            checkBand(band);
            return value;
        }
    }

    // -- settings ----------------------------------------------------------------------------

    /** Sets the sample rate, 1..384000 Hz; a new rate clears the filter history. */
    public static void setSampleRate(int rateHz) {
        synchronized (Native.LOCK) {
            check(Native.setSampleRate(rateHz));
        }
    }

    public static int sampleRate() {
        synchronized (Native.LOCK) {
            return Native.sampleRate();
        }
    }

    /** Clears the filter history of every band and channel. */
    public static void resetState() {
        synchronized (Native.LOCK) {
            Native.resetState();
        }
    }

    /** Selects a preset by name ("PS_none" bypasses) and clears the filter history. */
    public static void setPreset(String name) {
        byte[] text = Native.cText(nonNull(name, "name"));
        synchronized (Native.LOCK) {
            check(Native.setPreset(text));
        }
    }

    /**
     * Sets band {@code band}'s gain in dB and selects "PS_custom". A finite gain outside -24..24
     * is clamped, with a warning; NaN and infinities are refused.
     */
    public static void setGain(int band, double gainDb) {
        synchronized (Native.LOCK) {
            check(Native.setGain(band, gainDb));
        }
    }

    public static double gain(int band) {
        synchronized (Native.LOCK) {
            double value = Native.getGain(band);
            checkBand(band);
            return value;
        }
    }

    // -- band layout and headroom --------------------------------------------------------------

    /** Band types for {@link #setBand}, as qveq.h numbers them. */
    public static final int PEAKING = 0;
    public static final int LOW_SHELF = 1;
    public static final int HIGH_SHELF = 2;
    public static final int LOW_PASS = 3;
    public static final int HIGH_PASS = 4;

    /**
     * Makes band {@code band} a filter of {@code type} ({@link #PEAKING} ... {@link #HIGH_PASS})
     * at {@code freqHz} with quality {@code q} (0.1..40) and {@code gainDb} (shelves and peaks;
     * clamped to -24..24 with a warning), and selects "PS_custom". A bad band, type, frequency
     * or Q is a {@link QvException} and changes nothing; a preset restores the default layout.
     */
    public static void setBand(int band, int type, double freqHz, double q, double gainDb) {
        synchronized (Native.LOCK) {
            check(Native.setBand(band, type, freqHz, q, gainDb));
        }
    }

    /** Band {@code band}'s type, {@link #PEAKING} ... {@link #HIGH_PASS}. */
    public static int bandType(int band) {
        synchronized (Native.LOCK) {
            int type = Native.bandType(band);
            checkBand(band);
            return type;
        }
    }

    /**
     * Scales the input by {@code db} (-96..24, clamped with a warning) before the first band,
     * and turns the automatic preamp off; NaN is a {@link QvException}.
     */
    public static void setPreampDb(double db) {
        synchronized (Native.LOCK) {
            check(Native.setPreampDb(db));
        }
    }

    public static double preampDb() {
        synchronized (Native.LOCK) {
            return Native.preampDb();
        }
    }

    /** The largest gain of the response between 20 Hz and 20 kHz (or half the rate). */
    public static double peakGainDb() {
        synchronized (Native.LOCK) {
            return Native.peakGainDb();
        }
    }

    /** While on, the preamp follows minus the peak gain, so that a full-scale sine cannot clip. */
    public static void setAutoPreamp(boolean on) {
        synchronized (Native.LOCK) {
            Native.setAutoPreamp(on ? 1 : 0);
        }
    }

    public static boolean autoPreamp() {
        synchronized (Native.LOCK) {
            return Native.autoPreamp() != 0;
        }
    }

    /**
     * Sets the transition time, 0..1000 ms: above 0, a change of setting crossfades from the old
     * chain's output to the new one's instead of switching between two samples. Out of range
     * (NaN included) is a {@link QvException}.
     */
    public static void setTransitionMs(double ms) {
        synchronized (Native.LOCK) {
            check(Native.setTransitionMs(ms));
        }
    }

    public static double transitionMs() {
        synchronized (Native.LOCK) {
            return Native.transitionMs();
        }
    }

    /**
     * Loads a parametric text ("Preamp: -6.2 dB", "Filter 1: ON PK Fc 105 Hz Gain -3.2 dB Q 0.70",
     * ...) into the band layout and the preamp. A text the library refuses (more than eight
     * active filters, none at all, a value out of range) is a {@link QvException} whose text says
     * why, and changes nothing; lines it does not understand are warnings.
     */
    public static void loadParametric(String text) {
        byte[] bytes = Native.cText(nonNull(text, "text"));
        synchronized (Native.LOCK) {
            check(Native.loadParametric(bytes));
        }
    }

    /** The current layout and preamp as a parametric text, which loads back to the same. */
    public static String formatParametric() {
        synchronized (Native.LOCK) {
            return Native.javaText(Native.formatParametric());
        }
    }

    /** True while the chain is bypassed (buffers pass untouched). */
    public static boolean isBypassed() {
        synchronized (Native.LOCK) {
            return Native.isBypassed() != 0;
        }
    }

    // -- curve -------------------------------------------------------------------------------

    /** Band {@code band}'s biquad coefficients: b0, b1, b2, a0, a1, a2. */
    public static double[] coefficients(int band) {
        double[] c = new double[6];
        synchronized (Native.LOCK) {
            check(Native.coeffs(band, c));
        }
        return c;
    }

    /** The cascade's response in dB at {@code hz} (0 while bypassed). */
    public static double responseDb(double hz) {
        synchronized (Native.LOCK) {
            return Native.responseDb(hz);
        }
    }

    /** The response in dB at each frequency of {@code hz}, in one call. */
    public static double[] responseDb(double[] hz) {
        nonNull(hz, "hz");
        double[] out = new double[hz.length];
        synchronized (Native.LOCK) {
            check(Native.responseDbArray(hz, out));
        }
        return out;
    }

    // -- processing --------------------------------------------------------------------------

    public static void process(float[] buffer, int frames, int channels) {
        checkShape(nonNull(buffer, "buffer").length, frames, channels);
        synchronized (Native.LOCK) {
            check(Native.processF32(buffer, frames, channels));
        }
    }

    public static void process(short[] buffer, int frames, int channels) {
        checkShape(nonNull(buffer, "buffer").length, frames, channels);
        synchronized (Native.LOCK) {
            check(Native.processS16(buffer, frames, channels));
        }
    }

    /** Float samples of a direct buffer, from its position. */
    public static void process(FloatBuffer buffer, int frames, int channels) {
        long offset = checkDirect(nonNull(buffer, "buffer"), buffer.order(), frames, channels, 4);
        processDirectF32(buffer, offset, frames, channels);
    }

    /** 16-bit samples of a direct buffer, from its position. */
    public static void process(ShortBuffer buffer, int frames, int channels) {
        long offset = checkDirect(nonNull(buffer, "buffer"), buffer.order(), frames, channels, 2);
        processDirectS16(buffer, offset, frames, channels);
    }

    /** Float samples in a direct byte buffer, from its position (a byte offset). */
    public static void processFloats(ByteBuffer buffer, int frames, int channels) {
        long offset = checkDirect(nonNull(buffer, "buffer"), buffer.order(), frames, channels, 4);
        processDirectF32(buffer, offset, frames, channels);
    }

    /** 16-bit samples in a direct byte buffer, from its position (a byte offset). */
    public static void processShorts(ByteBuffer buffer, int frames, int channels) {
        long offset = checkDirect(nonNull(buffer, "buffer"), buffer.order(), frames, channels, 2);
        processDirectS16(buffer, offset, frames, channels);
    }

    private static void processDirectF32(Buffer buffer, long offset, int frames, int channels) {
        synchronized (Native.LOCK) {
            checkDirectStatus(Native.processF32Direct(buffer, offset, frames, channels), 4);
        }
    }

    private static void processDirectS16(Buffer buffer, long offset, int frames, int channels) {
        synchronized (Native.LOCK) {
            checkDirectStatus(Native.processS16Direct(buffer, offset, frames, channels), 2);
        }
    }

    // -- checks ------------------------------------------------------------------------------

    static <T> T nonNull(T value, String what) {
        if (value == null) throw new IllegalArgumentException(what + " is null");
        return value;
    }

    private static void checkShape(long available, int frames, int channels) {
        if (channels < 1 || channels > MAX_CHANNELS)
            throw new IllegalArgumentException("channels " + channels + " outside 1.." + MAX_CHANNELS);
        if (frames < 0) throw new IllegalArgumentException("frames " + frames + " is negative");
        long needed = (long) frames * channels;
        if (needed > available)
            throw new IllegalArgumentException(
                    frames + " frames of " + channels + " channels need " + needed
                            + " samples; the buffer has " + available);
    }

    /** The byte offset of the buffer's position, once its kind and size are checked. */
    private static long checkDirect(
            Buffer buffer, ByteOrder order, int frames, int channels, int sampleBytes) {
        if (!buffer.isDirect()) throw new IllegalArgumentException("the buffer is not direct");
        if (buffer.isReadOnly()) throw new IllegalArgumentException("the buffer is read-only");
        if (order != ByteOrder.nativeOrder())
            throw new IllegalArgumentException(
                    "the buffer's byte order is " + order + ", not the platform's "
                            + ByteOrder.nativeOrder());
        boolean bytes = buffer instanceof ByteBuffer;
        long available = bytes ? buffer.remaining() / sampleBytes : buffer.remaining();
        checkShape(available, frames, channels);
        return bytes ? buffer.position() : (long) buffer.position() * sampleBytes;
    }

    private static void checkDirectStatus(int status, int sampleBytes) {
        if (status == Native.MISALIGNED)
            throw new IllegalArgumentException(
                    "the samples do not start at a multiple of " + sampleBytes + " bytes");
        check(status);
    }

    /**
     * After a getter that returns 0.0 for a bad band and writes the text: the failure, if the
     * band was one.
     */
    private static void checkBand(int band) {
        if (band < 0 || band >= Native.bandCount()) throw failure(QvException.NO_SUCH_BAND);
    }

    private static void check(int status) {
        if (status != 0) throw failure(status);
    }

    private static QvException failure(int status) {
        return new QvException(status, Native.javaText(Native.eqLastError()));
    }
}
