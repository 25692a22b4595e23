/*
 * qv_jni.cpp - the JNI glue of the Java binding: the native methods of
 * qv.Native, each a thin pass-through to one library call.
 *
 * The Java side checks every argument's shape (nulls, lengths, buffer kind,
 * byte order) before it calls in, and holds qv.Native.LOCK around each call,
 * so this file only:
 *   - pins arrays with GetPrimitiveArrayCritical (no copy where the JVM
 *     allows it) for the length of one library call, which calls nothing
 *     back in the JVM;
 *   - passes direct buffers' addresses, refusing a misaligned start;
 *   - turns texts into byte arrays and back, never through JNI's modified
 *     UTF-8, since a profile's fields may hold any bytes.
 * Processing allocates nothing. Nothing here throws a C++ exception (built
 * without them); the only Java exception raised here is the OutOfMemoryError
 * of a pin or an array the JVM cannot give.
 */
#include <jni.h>

#include <cstdint>
#include <cstring>

#include "qv_common.h"
#include "qveq.h"
#include "qvtp.h"

namespace {

// The elements of a pinned primitive array, released (and written back,
// where the JVM copied) when it goes. data() is NULL when the JVM could not
// pin it, with an OutOfMemoryError pending.
class Pinned {
  public:
    Pinned(JNIEnv *env, jarray array) : env_(env), array_(array) {
        if (array_ == nullptr) return;
        data_ = env_->GetPrimitiveArrayCritical(array_, nullptr);
        if (data_ == nullptr && !env_->ExceptionCheck())
            env_->ThrowNew(env_->FindClass("java/lang/OutOfMemoryError"), "cannot pin an array");
    }
    ~Pinned() {
        if (data_ != nullptr) env_->ReleasePrimitiveArrayCritical(array_, data_, 0);
    }
    Pinned(const Pinned &) = delete;
    Pinned &operator=(const Pinned &) = delete;
    template <typename T> T *as() const { return static_cast<T *>(data_); }
    bool ok() const { return data_ != nullptr || array_ == nullptr; }

  private:
    JNIEnv *env_;
    jarray array_;
    void *data_ = nullptr;
};

// A NUL-terminated text from the Java side (qv.Native.cText), pinned; NULL
// for a null array.
class CText {
  public:
    CText(JNIEnv *env, jbyteArray bytes) : pin_(env, bytes) {}
    const char *get() const { return pin_.as<const char>(); }
    bool ok() const { return pin_.ok(); }

  private:
    Pinned pin_;
};

// The library's text as a byte array (NULL for NULL).
jbyteArray bytes_of(JNIEnv *env, const char *text) {
    if (text == nullptr) return nullptr;
    const jsize n = static_cast<jsize>(std::strlen(text));
    jbyteArray out = env->NewByteArray(n);
    if (out != nullptr) env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte *>(text));
    return out;
}

// The samples `offset` bytes into a direct buffer, or NULL when they are not
// aligned for T. The Java side has checked the buffer is direct and holds
// them.
template <typename T> T *direct_samples(JNIEnv *env, jobject buffer, jlong offset) {
    auto *base = static_cast<unsigned char *>(env->GetDirectBufferAddress(buffer));
    if (base == nullptr) return nullptr;
    unsigned char *start = base + offset;
    if (reinterpret_cast<std::uintptr_t>(start) % alignof(T) != 0) return nullptr;
    return reinterpret_cast<T *>(start);
}

constexpr jint kMisaligned = -1; // qv.Native.MISALIGNED
// Returned with an OutOfMemoryError pending, which the JVM throws on return
// whatever the value.
constexpr jint kPinFailed = -2;

} // namespace

#define QV_JNI(ret, name) extern "C" JNIEXPORT ret JNICALL Java_qv_Native_##name

// ---------------------------------------------------------------------------
// qv_common.h
// ---------------------------------------------------------------------------

QV_JNI(void, clearWarnings)(JNIEnv *, jclass) { qv_clear_warnings(); }
QV_JNI(jint, warningCount)(JNIEnv *, jclass) { return qv_warning_count(); }
QV_JNI(jbyteArray, warning)(JNIEnv *env, jclass, jint i) { return bytes_of(env, qv_warning(i)); }

// ---------------------------------------------------------------------------
// qveq.h
// ---------------------------------------------------------------------------

QV_JNI(jint, presetCount)(JNIEnv *, jclass) { return qveq_preset_count(); }
QV_JNI(jbyteArray, presetName)(JNIEnv *env, jclass, jint preset) {
    return bytes_of(env, qveq_preset_name(preset));
}
QV_JNI(jdouble, presetGain)(JNIEnv *, jclass, jint preset, jint band) {
    return qveq_preset_gain(preset, band);
}
QV_JNI(jint, presetIndexByName)(JNIEnv *env, jclass, jbyteArray name) {
    CText text(env, name);
    return text.ok() ? qveq_preset_index_by_name(text.get()) : kPinFailed;
}
QV_JNI(jint, bandCount)(JNIEnv *, jclass) { return qveq_band_count(); }
QV_JNI(jdouble, bandCenterHz)(JNIEnv *, jclass, jint band) { return qveq_band_center_hz(band); }
QV_JNI(jdouble, bandQ)(JNIEnv *, jclass, jint band) { return qveq_band_q(band); }
QV_JNI(jint, setSampleRate)(JNIEnv *, jclass, jint rate) { return qveq_set_sample_rate(rate); }
QV_JNI(jint, sampleRate)(JNIEnv *, jclass) { return qveq_sample_rate(); }
QV_JNI(void, resetState)(JNIEnv *, jclass) { qveq_reset_state(); }
QV_JNI(jint, setPreset)(JNIEnv *env, jclass, jbyteArray name) {
    CText text(env, name);
    return text.ok() ? qveq_set_preset(text.get()) : kPinFailed;
}
QV_JNI(jint, setGain)(JNIEnv *, jclass, jint band, jdouble gain) {
    return qveq_set_gain(band, gain);
}
QV_JNI(jdouble, getGain)(JNIEnv *, jclass, jint band) { return qveq_get_gain(band); }
QV_JNI(jint, setBand)
(JNIEnv *, jclass, jint band, jint type, jdouble freq, jdouble q, jdouble gain) {
    return qveq_set_band(band, type, freq, q, gain);
}
QV_JNI(jint, bandType)(JNIEnv *, jclass, jint band) { return qveq_band_type(band); }
QV_JNI(jint, setPreampDb)(JNIEnv *, jclass, jdouble db) { return qveq_set_preamp_db(db); }
QV_JNI(jdouble, preampDb)(JNIEnv *, jclass) { return qveq_preamp_db(); }
QV_JNI(jdouble, peakGainDb)(JNIEnv *, jclass) { return qveq_peak_gain_db(); }
QV_JNI(void, setAutoPreamp)(JNIEnv *, jclass, jint on) { qveq_set_auto_preamp(on); }
QV_JNI(jint, autoPreamp)(JNIEnv *, jclass) { return qveq_auto_preamp(); }
QV_JNI(jint, setTransitionMs)(JNIEnv *, jclass, jdouble ms) { return qveq_set_transition_ms(ms); }
QV_JNI(jdouble, transitionMs)(JNIEnv *, jclass) { return qveq_transition_ms(); }
QV_JNI(jint, loadParametric)(JNIEnv *env, jclass, jbyteArray text) {
    CText t(env, text);
    return t.ok() ? qveq_load_parametric(t.get()) : QV_ERR_OOM;
}
QV_JNI(jbyteArray, formatParametric)(JNIEnv *env, jclass) {
    return bytes_of(env, qveq_format_parametric());
}
QV_JNI(jint, isBypassed)(JNIEnv *, jclass) { return qveq_is_bypassed(); }
QV_JNI(jbyteArray, eqLastError)(JNIEnv *env, jclass) { return bytes_of(env, qveq_last_error()); }

QV_JNI(jint, coeffs)(JNIEnv *env, jclass, jint band, jdoubleArray out) {
    double c[6];
    const qv_status status =
        qveq_coeffs(static_cast<uint32_t>(band), &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
    if (status == QV_OK) env->SetDoubleArrayRegion(out, 0, 6, c);
    return status;
}

QV_JNI(jdouble, responseDb)(JNIEnv *, jclass, jdouble hz) { return qveq_response_db(hz); }

QV_JNI(jint, responseDbArray)(JNIEnv *env, jclass, jdoubleArray hz, jdoubleArray out) {
    const jsize n = env->GetArrayLength(hz);
    if (n == 0) return QV_OK;
    Pinned in(env, hz);
    if (!in.ok()) return QV_ERR_OOM;
    Pinned res(env, out);
    if (!res.ok()) return QV_ERR_OOM;
    return qveq_response_db_array(in.as<double>(), res.as<double>(), n);
}

QV_JNI(jint, processF32)(JNIEnv *env, jclass, jfloatArray buffer, jint frames, jint channels) {
    Pinned samples(env, buffer);
    return samples.ok() ? qveq_process_f32(samples.as<float>(), frames, channels) : kPinFailed;
}

QV_JNI(jint, processS16)(JNIEnv *env, jclass, jshortArray buffer, jint frames, jint channels) {
    Pinned samples(env, buffer);
    return samples.ok() ? qveq_process_s16(samples.as<int16_t>(), frames, channels) : kPinFailed;
}

QV_JNI(jint, processF32Direct)
(JNIEnv *env, jclass, jobject buffer, jlong offset, jint frames, jint channels) {
    float *samples = direct_samples<float>(env, buffer, offset);
    return samples != nullptr ? qveq_process_f32(samples, frames, channels) : kMisaligned;
}

QV_JNI(jint, processS16Direct)
(JNIEnv *env, jclass, jobject buffer, jlong offset, jint frames, jint channels) {
    int16_t *samples = direct_samples<int16_t>(env, buffer, offset);
    return samples != nullptr ? qveq_process_s16(samples, frames, channels) : kMisaligned;
}

// ---------------------------------------------------------------------------
// qvtp.h
// ---------------------------------------------------------------------------

QV_JNI(jint, fieldCount)(JNIEnv *, jclass) { return qvtp_profile_field_count(); }
QV_JNI(jbyteArray, fieldName)(JNIEnv *env, jclass, jint i) {
    return bytes_of(env, qvtp_profile_field_name(i));
}
QV_JNI(jbyteArray, fieldType)(JNIEnv *env, jclass, jint i) {
    return bytes_of(env, qvtp_profile_field_type(i));
}
QV_JNI(jint, profileCreate)(JNIEnv *env, jclass, jbyteArray name) {
    CText text(env, name);
    return text.ok() ? qvtp_profile_create(text.get()) : kPinFailed;
}
QV_JNI(jint, profileDestroy)(JNIEnv *, jclass, jint p) { return qvtp_profile_destroy(p); }
QV_JNI(jint, profileSet)(JNIEnv *env, jclass, jint p, jbyteArray field, jbyteArray value) {
    CText f(env, field);
    if (!f.ok()) return kPinFailed;
    CText v(env, value);
    return v.ok() ? qvtp_profile_set(p, f.get(), v.get()) : kPinFailed;
}
QV_JNI(jbyteArray, profileGet)(JNIEnv *env, jclass, jint p, jbyteArray field) {
    // The text is copied out after the pin is released: the pin's critical
    // region allows no other JNI call.
    const char *text = nullptr;
    {
        CText f(env, field);
        if (!f.ok()) return nullptr;
        text = qvtp_profile_get(p, f.get());
    }
    return bytes_of(env, text);
}
QV_JNI(jint, profileFieldValid)(JNIEnv *env, jclass, jint p, jbyteArray field) {
    CText f(env, field);
    return f.ok() ? qvtp_profile_field_valid(p, f.get()) : 0;
}
QV_JNI(jbyteArray, profileFileType)(JNIEnv *env, jclass, jint p) {
    return bytes_of(env, qvtp_profile_file_type(p));
}
QV_JNI(jlong, profileParsedUint)(JNIEnv *env, jclass, jint p, jbyteArray field) {
    CText f(env, field);
    return f.ok() ? static_cast<jlong>(qvtp_profile_parsed_uint(p, f.get())) : 0;
}
QV_JNI(jint, profileValidate)(JNIEnv *, jclass, jint p) { return qvtp_profile_validate(p); }
QV_JNI(jbyteArray, tpLastError)(JNIEnv *env, jclass) { return bytes_of(env, qvtp_last_error()); }
QV_JNI(jbyteArray, profileToJson)(JNIEnv *env, jclass, jint p) {
    return bytes_of(env, qvtp_profile_to_json(p));
}
QV_JNI(jint, profileFromJson)(JNIEnv *env, jclass, jbyteArray json) {
    CText text(env, json);
    return text.ok() ? qvtp_profile_from_json(text.get()) : kPinFailed;
}
QV_JNI(jbyteArray, profileToFfmpegArgs)(JNIEnv *env, jclass, jint p) {
    return bytes_of(env, qvtp_profile_to_ffmpeg_args(p));
}
QV_JNI(jint, profileFfmpegArgc)(JNIEnv *, jclass, jint p) { return qvtp_profile_ffmpeg_argc(p); }
QV_JNI(jbyteArray, profileFfmpegArgv)(JNIEnv *env, jclass, jint p, jint i) {
    return bytes_of(env, qvtp_profile_ffmpeg_argv(p, i));
}
