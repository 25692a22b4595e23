package qv;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * The library's process-wide warning log (qv_common.h): notices about input it corrected or
 * rejected while the call carried on, such as a clamped gain or an invalid field text.
 */
public final class Warnings {
    private Warnings() {}

    /** The warnings held, oldest first, and empties the log. */
    public static List<String> drain() {
        synchronized (Native.LOCK) {
            int n = Native.warningCount();
            List<String> out = new ArrayList<>(n);
            for (int i = 0; i < n; ++i) out.add(Native.javaText(Native.warning(i)));
            Native.clearWarnings();
            return Collections.unmodifiableList(out);
        }
    }

    /** The number of warnings held, 0..64 (the log drops further ones until it is emptied). */
    public static int count() {
        synchronized (Native.LOCK) {
            return Native.warningCount();
        }
    }
}
