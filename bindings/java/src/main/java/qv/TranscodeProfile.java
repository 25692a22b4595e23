package qv;

import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * One transcode profile of the library's table (qvtp.h), which holds 64: the slot is taken when
 * the object is made and freed by {@link #close()}, so use try-with-resources (Kotlin: {@code
 * use}). There is no finalizer: a profile never closed keeps its slot for the life of the
 * process. A closed profile throws {@link IllegalStateException} on every use but {@code close}.
 *
 * <p>Fields are named exactly as the schema names them (see {@link #fieldTypes()}). A null
 * argument is an {@link IllegalArgumentException}; the library's refusals are {@link
 * QvException}s carrying its status and text. Texts the library holds that are not UTF-8 are
 * read with U+FFFD in place of the bytes that are not; a text ends at its first NUL.
 */
public final class TranscodeProfile implements AutoCloseable {
    private final int index;
    private boolean closed;

    /** A new profile with the defaults and no name. */
    public TranscodeProfile() {
        this(createSlot(null));
    }

    /** A new profile with the defaults and ProfileName {@code name}. */
    public TranscodeProfile(String name) {
        this(createSlot(Equalizer.nonNull(name, "name")));
    }

    private TranscodeProfile(int index) {
        this.index = index;
    }

    /**
     * A new profile from a JSON object, each field from the member of its name (invalid texts
     * stay stored, flagged invalid, with warnings). Malformed JSON or a root that is not an
     * object is a QvException with status INVALID_ARG.
     */
    public static TranscodeProfile fromJson(String json) {
        byte[] text = Native.cText(Equalizer.nonNull(json, "json"));
        synchronized (Native.LOCK) {
            int index = Native.profileFromJson(text);
            if (index < 0) throw failure(-index);
            return new TranscodeProfile(index);
        }
    }

    /** Every field's name and type ("string", "int", "bool" or "uint_string"), in order. */
    public static Map<String, String> fieldTypes() {
        synchronized (Native.LOCK) {
            Map<String, String> types = new LinkedHashMap<>();
            for (int i = 0, n = Native.fieldCount(); i < n; ++i)
                types.put(Native.javaText(Native.fieldName(i)), Native.javaText(Native.fieldType(i)));
            return Collections.unmodifiableMap(types);
        }
    }

    private static int createSlot(String name) {
        byte[] text = name == null ? null : Native.cText(name);
        synchronized (Native.LOCK) {
            int index = Native.profileCreate(text);
            if (index < 0) throw failure(-index);
            return index;
        }
    }

    /** The slot's index in the library's table, 0..63. */
    public int index() {
        return index;
    }

    /** The stored text of {@code field}. */
    public String get(String field) {
        byte[] name = Native.cText(Equalizer.nonNull(field, "field"));
        synchronized (Native.LOCK) {
            checkOpen();
            byte[] text = Native.profileGet(index, name);
            if (text == null) throw failure(QvException.UNKNOWN_FIELD);
            return Native.javaText(text);
        }
    }

    /**
     * Stores {@code text} into {@code field} (cut to 127 bytes, never inside a character) and
     * validates it. An unknown field stores nothing (UNKNOWN_FIELD). A uint_string text that is
     * not a number is stored flagged invalid and reported (FIELD_INVALID, with a warning), as the
     * library does; invalid int and bool texts are stored flagged invalid without an exception.
     */
    public void set(String field, String text) {
        byte[] name = Native.cText(Equalizer.nonNull(field, "field"));
        byte[] value = Native.cText(Equalizer.nonNull(text, "text"));
        synchronized (Native.LOCK) {
            checkOpen();
            check(Native.profileSet(index, name, value));
        }
    }

    /** Whether {@code field}'s stored text is valid for its type. */
    public boolean isValid(String field) {
        byte[] name = Native.cText(Equalizer.nonNull(field, "field"));
        synchronized (Native.LOCK) {
            checkOpen();
            if (Native.profileFieldValid(index, name) == 1) return true;
            // 0 also answers an unknown field: the library wrote why.
            if (Native.profileGet(index, name) == null) throw failure(QvException.UNKNOWN_FIELD);
            return false;
        }
    }

    /** The number a uint_string field holds, 0 when empty, invalid or not such a field. */
    public long parsedUint(String field) {
        byte[] name = Native.cText(Equalizer.nonNull(field, "field"));
        synchronized (Native.LOCK) {
            checkOpen();
            return Native.profileParsedUint(index, name);
        }
    }

    /**
     * Validates every field; throws FIELD_INVALID naming the first invalid one, with a warning
     * for each.
     */
    public void validate() {
        synchronized (Native.LOCK) {
            checkOpen();
            check(Native.profileValidate(index));
        }
    }

    /** The output file extension, e.g. ".mp4", or "" for none. */
    public String fileType() {
        synchronized (Native.LOCK) {
            checkOpen();
            return Native.javaText(Native.profileFileType(index));
        }
    }

    /** The profile as one compact JSON object; OOM when it cannot be written (not UTF-8). */
    public String toJson() {
        synchronized (Native.LOCK) {
            checkOpen();
            byte[] json = Native.profileToJson(index);
            if (json == null) throw failure(QvException.OOM);
            return Native.javaText(json);
        }
    }

    /** The ffmpeg option text, each option and value followed by one blank. */
    public String ffmpegOptions() {
        synchronized (Native.LOCK) {
            checkOpen();
            return Native.javaText(Native.profileToFfmpegArgs(index));
        }
    }

    /**
     * The ffmpeg options one piece each, as ProcessBuilder and executeWithArguments take them:
     * e.g. [-c:v, libx265, -b:a, 128000].
     */
    public List<String> ffmpegArguments() {
        synchronized (Native.LOCK) {
            checkOpen();
            int n = Native.profileFfmpegArgc(index);
            if (n < 0) throw failure(-n);
            List<String> pieces = new ArrayList<>(n);
            for (int i = 0; i < n; ++i) pieces.add(Native.javaText(Native.profileFfmpegArgv(index, i)));
            return Collections.unmodifiableList(pieces);
        }
    }

    public boolean isClosed() {
        synchronized (Native.LOCK) {
            return closed;
        }
    }

    /** Frees the slot; later calls do nothing. */
    @Override
    public void close() {
        synchronized (Native.LOCK) {
            if (closed) return;
            closed = true;
            Native.profileDestroy(index);
        }
    }

    @Override
    public String toString() {
        synchronized (Native.LOCK) {
            return "TranscodeProfile[" + index + (closed ? ", closed]" : "]");
        }
    }

    private void checkOpen() {
        if (closed) throw new IllegalStateException("the profile is closed");
    }

    private static void check(int status) {
        if (status != 0) throw failure(status);
    }

    private static QvException failure(int status) {
        return new QvException(status, Native.javaText(Native.tpLastError()));
    }
}
