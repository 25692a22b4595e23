package qv;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * What the C API makes of one input with every preset, read from the reference program
 * (bindings/reference/eq_reference.c, its path in the system property qv.reference).
 */
final class Reference {
    final int frames, channels, rate, presets;
    final float[] f32In;
    final short[] s16In;
    final float[][] f32Out;
    final short[][] s16Out;

    private static Reference instance;

    static synchronized Reference get() throws IOException, InterruptedException {
        if (instance == null) instance = new Reference(run(System.getProperty("qv.reference")));
        return instance;
    }

    private Reference(ByteBuffer in) {
        frames = in.getInt();
        channels = in.getInt();
        rate = in.getInt();
        presets = in.getInt();
        int n = frames * channels;
        f32In = floats(in, n);
        s16In = shorts(in, n);
        f32Out = new float[presets][];
        s16Out = new short[presets][];
        for (int p = 0; p < presets; ++p) {
            f32Out[p] = floats(in, n);
            s16Out[p] = shorts(in, n);
        }
        if (in.hasRemaining()) throw new IllegalStateException("reference output too long");
    }

    private static float[] floats(ByteBuffer in, int n) {
        float[] out = new float[n];
        in.asFloatBuffer().get(out);
        in.position(in.position() + 4 * n);
        return out;
    }

    private static short[] shorts(ByteBuffer in, int n) {
        short[] out = new short[n];
        in.asShortBuffer().get(out);
        in.position(in.position() + 2 * n);
        return out;
    }

    private static ByteBuffer run(String program) throws IOException, InterruptedException {
        if (program == null) throw new IllegalStateException("system property qv.reference not set");
        Process process = new ProcessBuilder(program).redirectErrorStream(false).start();
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (InputStream out = process.getInputStream()) {
            byte[] chunk = new byte[65536];
            for (int n; (n = out.read(chunk)) > 0; ) bytes.write(chunk, 0, n);
        }
        if (process.waitFor() != 0) throw new IllegalStateException(program + " failed");
        return ByteBuffer.wrap(bytes.toByteArray()).order(ByteOrder.nativeOrder());
    }
}
