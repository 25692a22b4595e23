package qv;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.FloatBuffer;
import java.nio.ShortBuffer;

/**
 * The time of one Equalizer.process call on stereo buffers of 0, 256 and 1024 frames, through an
 * array and through a direct buffer, float32 and int16; the best of five rounds of many calls
 * each, after a warm-up that lets the JIT compile the path, on silence as the C program
 * eq_call_time times it. Prints "java-array f32 256 <ns>" lines, as that program prints its
 * own (scripts/bench-bindings.sh).
 */
public final class Overhead {
    private Overhead() {}

    interface Call {
        void run();
    }

    static double bestNsPerCall(Call call, int calls) {
        double best = Double.MAX_VALUE;
        for (int round = 0; round < 5; ++round) {
            long start = System.nanoTime();
            for (int c = 0; c < calls; ++c) call.run();
            best = Math.min(best, (System.nanoTime() - start) / (double) calls);
        }
        return best;
    }

    public static void main(String[] args) {
        Equalizer.setSampleRate(48000);
        Equalizer.setPreset("PS_rock");
        for (String type : new String[] {"f32", "s16"}) {
            for (int frames : new int[] {0, 256, 1024}) {
                int n = frames * 2;
                float[] fa = new float[n];
                short[] sa = new short[n];
                ByteBuffer bytes = ByteBuffer.allocateDirect(4 * n).order(ByteOrder.nativeOrder());
                FloatBuffer fb = bytes.asFloatBuffer();
                ShortBuffer sb = bytes.asShortBuffer();
                boolean f32 = type.equals("f32");
                Call array = f32 ? () -> Equalizer.process(fa, frames, 2)
                                 : () -> Equalizer.process(sa, frames, 2);
                Call direct = f32 ? () -> Equalizer.process(fb, frames, 2)
                                  : () -> Equalizer.process(sb, frames, 2);
                int calls = 2000000 / (frames + 64);
                bestNsPerCall(array, calls);
                bestNsPerCall(direct, calls);
                System.out.printf("java-array %s %d %.1f%n", type, frames, bestNsPerCall(array, calls));
                System.out.printf("java-direct %s %d %.1f%n", type, frames, bestNsPerCall(direct, calls));
            }
        }
    }
}
