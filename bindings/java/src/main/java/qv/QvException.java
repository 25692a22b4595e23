package qv;

/**
 * A call the library refused: its status code (one of the constants below, as in qv_common.h)
 * and its last-error text, e.g. status {@link #NO_SUCH_PRESET} with "ERR_NO_SUCH_PRESET", or
 * {@link #FIELD_INVALID} with "ERR_FIELD_INVALID:AudioBitrate".
 */
public class QvException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public static final int NO_SUCH_PRESET = 1;
    public static final int NO_SUCH_BAND = 2;
    public static final int NO_SUCH_PROFILE = 3;
    public static final int FIELD_INVALID = 4;
    public static final int UNKNOWN_FIELD = 5;
    public static final int BAD_SAMPLE_RATE = 6;
    public static final int INVALID_ARG = 7;
    public static final int OOM = 8;

    private final int status;
    private final String text;

    public QvException(int status, String text) {
        super(text);
        this.status = status;
        this.text = text;
    }

    /** The library's status code, 1..8. */
    public int status() {
        return status;
    }

    /** The library's last-error text for the call. */
    public String text() {
        return text;
    }
}
