package qv;

import java.nio.Buffer;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The JNI glue (libqvjni.so, over libqv.so): one native method per library call, taking and
 * giving only primitives, primitive arrays and direct buffers. Texts cross as UTF-8 bytes,
 * NUL-terminated on the way in, so that no text the library holds (which need not be UTF-8)
 * ever passes through JNI's modified UTF-8.
 *
 * <p>The library makes no call safe against another at the same time, and its warning log and
 * last-error texts are read right after the call that wrote them: every use goes through {@link
 * #LOCK}.
 */
final class Native {
    static final Object LOCK = new Object();

    static {
        // The system property names the glue's file for hosts (and tests) that keep it outside
        // java.library.path. On Android the app packs libqv.so beside libqvjni.so; loading it
        // first lets API 21 and 22, whose loader does not search the app's own directory for a
        // library's dependencies, resolve it.
        String path = System.getProperty("qv.jni.library");
        if (path != null) {
            System.load(path);
        } else {
            try {
                System.loadLibrary("qv");
            } catch (UnsatisfiedLinkError resolvedThroughTheGlue) {
                // The glue's own dependency on libqv.so is then left to the system loader.
            }
            System.loadLibrary("qvjni");
        }
    }

    private Native() {}

    /** `text` as UTF-8 with a terminating NUL (a text ends at its first NUL, as in C). */
    static byte[] cText(String text) {
        byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
        return Arrays.copyOf(utf8, utf8.length + 1);
    }

    /** The library's bytes as a String; bytes that are not UTF-8 become U+FFFD. */
    static String javaText(byte[] bytes) {
        return bytes == null ? null : new String(bytes, StandardCharsets.UTF_8);
    }

    // qv_common.h
    static native void clearWarnings();

    static native int warningCount();

    static native byte[] warning(int index);

    // qveq.h
    static native int presetCount();

    static native byte[] presetName(int preset);

    static native double presetGain(int preset, int band);

    static native int presetIndexByName(byte[] name);

    static native int bandCount();

    static native double bandCenterHz(int band);

    static native double bandQ(int band);

    static native int setSampleRate(int rateHz);

    static native int sampleRate();

    static native void resetState();

    static native int setPreset(byte[] name);

    static native int setGain(int band, double gainDb);

    static native double getGain(int band);

    static native int setBand(int band, int type, double freqHz, double q, double gainDb);

    static native int bandType(int band);

    static native int setPreampDb(double db);

    static native double preampDb();

    static native double peakGainDb();

    static native void setAutoPreamp(int on);

    static native int autoPreamp();

    static native int setTransitionMs(double ms);

    static native double transitionMs();

    static native int loadParametric(byte[] text);

    static native byte[] formatParametric();

    static native int isBypassed();

    static native byte[] eqLastError();

    /** Writes b0, b1, b2, a0, a1, a2 into out[0..5]. */
    static native int coeffs(int band, double[] out);

    static native double responseDb(double freqHz);

    /** out[i] = response at hz[i], for i below hz.length (out.length is at least that). */
    static native int responseDbArray(double[] hz, double[] out);

    /** The status of the call; `frames * channels` samples lie within the array. */
    static native int processF32(float[] buffer, int frames, int channels);

    static native int processS16(short[] buffer, int frames, int channels);

    /**
     * The status of the call on the samples starting `byteOffset` bytes into the direct buffer,
     * or {@link #MISALIGNED} (and nothing done) when they do not start at an address aligned
     * for their type.
     */
    static native int processF32Direct(Buffer buffer, long byteOffset, int frames, int channels);

    static native int processS16Direct(Buffer buffer, long byteOffset, int frames, int channels);

    static final int MISALIGNED = -1;

    // qvtp.h
    static native int fieldCount();

    static native byte[] fieldName(int index);

    static native byte[] fieldType(int index);

    static native int profileCreate(byte[] name);

    static native int profileDestroy(int profile);

    static native int profileSet(int profile, byte[] field, byte[] text);

    static native byte[] profileGet(int profile, byte[] field);

    static native int profileFieldValid(int profile, byte[] field);

    static native byte[] profileFileType(int profile);

    static native long profileParsedUint(int profile, byte[] field);

    static native int profileValidate(int profile);

    static native byte[] tpLastError();

    static native byte[] profileToJson(int profile);

    static native int profileFromJson(byte[] json);

    static native byte[] profileToFfmpegArgs(int profile);

    static native int profileFfmpegArgc(int profile);

    static native byte[] profileFfmpegArgv(int profile, int i);
}
