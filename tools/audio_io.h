/*
 * audio_io.h - audio files in and out of the equalizer, through libsndfile.
 *
 * Files are read and written in blocks, so memory use does not grow with the
 * length of a file. Output goes through AtomicFile: a failure leaves no
 * output file behind, and an existing one untouched.
 */
#ifndef QV_AUDIO_IO_H
#define QV_AUDIO_IO_H

#include <cstdint>
#include <optional>
#include <string>

namespace qvtool {

/* What was done, for the one-line summary the tool prints. */
struct AudioSummary {
    int64_t frames = 0;
    int channels = 0;
    int sample_rate = 0;                  /* the file's rate */
    int32_t design_rate = 0;              /* the rate the bands were designed for */
    std::string format;                   /* e.g. "WAV (Microsoft), Signed 16 bit PCM" */
    std::optional<double> preamp_db;      /* the preamp applied, if any */
    std::optional<int64_t> stated_frames; /* the length the input's header states */
    std::string read_error;               /* the decoder's error where a cut input ended */
    int64_t samples = 0;                  /* samples written */
    int64_t clipped = 0;                  /* of those, beyond full scale or saturated */
    int64_t not_a_number = 0;             /* of those, NaN as the equalizer gave them */
    double peak = 0.0;                    /* largest magnitude; 1.0 is full scale */
    bool float_output = false; /* float samples keep NaN and what lies beyond full scale */
};

struct EqOptions {
    std::optional<int32_t> design_rate; /* --rate: design the bands for this rate */
    std::string type;                   /* --type: the output type, else OUT's extension's */
    std::optional<double> preamp_db;    /* --preamp DB: scale the input first */
    bool preamp_auto = false;           /* --preamp auto: minus the curve's peak */
    std::optional<double> quality;      /* --quality 0..1: VBR quality of a lossy output */
    std::optional<int> compression;     /* --compression 0..8: FLAC's level */
    bool quiet = false;                 /* --quiet: no progress bar */
    bool progress = true;               /* false: no progress bar either (parallel batch files) */
};

/* Equalizes `in` into `out` with the equalizer's current preset and gains.
 * The output keeps the input's sample rate and channel count, and its sample
 * format where the output type holds it (see formats.h); the type is
 * options.type, or else the one OUT's extension names. 16-bit PCM runs
 * through qveq_process_s16, everything else through qveq_process_f32. The
 * bands are designed for options.design_rate Hz when given, else for the
 * file's own rate. Tags and the channel layout are kept (see audio_meta.h).
 * With a preamp, each sample is scaled before the equalizer (16-bit samples
 * rounded and saturated); without one, the output is exactly what the
 * library makes of the input, as far as the output holds it: a lossy
 * encoder gets NaN as 0 and every other sample clamped to full scale, an
 * integer output NaN as 0 (see summary.not_a_number). Throws Failure;
 * refuses to write over the input file. */
AudioSummary equalize_file(const std::string &in, const std::string &out, const EqOptions &options);

struct ToneOptions {
    double seconds = 5.0;
    int32_t sample_rate = 44100;
    int channels = 2;
    bool float_samples = false; /* 32-bit float instead of 16-bit PCM */
    bool noise = false;         /* white noise instead of a sine sweep */
    std::string type;           /* --type: the output type, else OUT's extension's */
};

/* Writes a test signal: a logarithmic sine sweep from 20 Hz to 20 kHz (or
 * 0.45 times the rate, if lower) at -6 dBFS with short fades, the same on
 * every channel; or white noise at -6 dBFS peak, different on each channel.
 * Both are the same on every run. */
AudioSummary write_tone(const std::string &out, const ToneOptions &options);

} // namespace qvtool

#endif
