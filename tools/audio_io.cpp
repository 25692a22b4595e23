/*
 * audio_io.cpp - block-wise equalization of audio files and the test signal.
 *
 * Invariant of the processing loop: the equalizer's filter history is cleared
 * once before the first block, and every block continues the same stream, so
 * the result does not depend on the block size.
 */
#include "audio_io.h"

#include "atomic_file.h"
#include "audio_meta.h"
#include "curve.h"
#include "decoder_messages.h"
#include "file_identity.h"
#include "formats.h"
#include "progress.h"
#include "qv_tool.h"
#include "qveq.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvtool {
namespace {

constexpr sf_count_t k_block_frames = 4096;
constexpr int k_max_channels = 8;
constexpr double k_pi = 3.14159265358979323846;

/* Closes a libsndfile handle when it goes out of scope. */
struct SndFile {
    SNDFILE *handle = nullptr;
    SndFile() = default;
    SndFile(const SndFile &) = delete;
    SndFile &operator=(const SndFile &) = delete;
    ~SndFile() {
        if (handle) sf_close(handle);
    }
    /* Closes now and reports whether everything reached the file. */
    bool close() {
        int rc = sf_close(handle);
        handle = nullptr;
        return rc == 0;
    }
};

/* Closes a file descriptor when it goes out of scope. */
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() {
        if (fd >= 0) close(fd);
    }
};

/* ------------------------------------------------------------------------
 * Processing
 * ---------------------------------------------------------------------- */

/* The libsndfile and equalizer calls for one sample type, and what full
 * scale means for it. */
template <typename Sample> struct SampleCalls;

template <> struct SampleCalls<int16_t> {
    static sf_count_t read(SNDFILE *f, int16_t *b, sf_count_t n) { return sf_readf_short(f, b, n); }
    static sf_count_t write(SNDFILE *f, int16_t *b, sf_count_t n) {
        return sf_writef_short(f, b, n);
    }
    static StatusCode process(int16_t *b, sf_count_t n, int ch) {
        return qveq_process_s16(b, static_cast<int32_t>(n), ch);
    }
    /* Rounds to the nearest value and saturates at full scale. */
    static int16_t scale(int16_t v, double gain) {
        double x = std::nearbyint(v * gain);
        return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, x)));
    }
    /* The preamp and the equalizer saturate 16-bit results (the equalizer
     * at -32767 and 32767, the preamp at -32768 and 32767): a sample they
     * moved to either extreme is taken as clipped (one already there in the
     * input is not), so the check needs the samples as read. */
    static constexpr bool k_clip_needs_input = true;
    static bool clipped(int16_t v, int16_t before) {
        return (v >= INT16_MAX || v <= -INT16_MAX) && v != before;
    }
    /* 32767 and -32768 both count as full scale. */
    static double magnitude(int16_t v) { return v == INT16_MIN ? 1.0 : std::fabs(v / 32767.0); }
};

template <> struct SampleCalls<float> {
    static sf_count_t read(SNDFILE *f, float *b, sf_count_t n) { return sf_readf_float(f, b, n); }
    static sf_count_t write(SNDFILE *f, float *b, sf_count_t n) { return sf_writef_float(f, b, n); }
    static StatusCode process(float *b, sf_count_t n, int ch) {
        return qveq_process_f32(b, static_cast<int32_t>(n), ch);
    }
    static float scale(float v, double gain) { return static_cast<float>(v * gain); }
    /* Any sample beyond full scale counts, whatever the input was. */
    static constexpr bool k_clip_needs_input = false;
    static bool clipped(float v) { return std::fabs(v) > 1.0f; }
    static double magnitude(float v) { return std::isnan(v) ? 0.0 : std::fabs(double(v)); }
};

/* The output's levels, for the clipping report. */
struct Levels {
    int64_t samples = 0;
    int64_t clipped = 0;      /* beyond full scale, or saturated */
    int64_t not_a_number = 0; /* NaN samples */
    double peak = 0.0;        /* largest magnitude, 1.0 = full scale */
};

/* `b` holds the output, `before` the samples as read (only where the
 * clipping check needs them). */
template <typename Sample>
void measure(const Sample *b, const Sample *before, std::size_t count, Levels &levels) {
    using Calls = SampleCalls<Sample>;
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (Calls::k_clip_needs_input)
            levels.clipped += Calls::clipped(b[i], before[i]);
        else
            levels.clipped += Calls::clipped(b[i]);
        levels.peak = std::max(levels.peak, Calls::magnitude(b[i]));
        if constexpr (std::is_floating_point_v<Sample>) levels.not_a_number += std::isnan(b[i]);
    }
    levels.samples += static_cast<int64_t>(count);
}

/* What an output encoding takes of the float samples the equalizer gives. */
enum class SampleBound {
    any,       /* float: every value as it is, NaN and infinities included */
    finite,    /* integer PCM: NaN becomes 0; libsndfile saturates the rest */
    full_scale /* lossy: NaN becomes 0, everything else is clamped to [-1, 1] */
};

/* LAME ends the process with a failed assertion on a NaN, an infinity or a
 * huge sample, and libvorbis encodes huge samples as loud noise: the lossy
 * encoders get samples within full scale, which is also what the clipping
 * report says of them. An integer conversion of NaN has no defined result. */
SampleBound sample_bound_for(int format) {
    if (is_lossy(format)) return SampleBound::full_scale;
    int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE ? SampleBound::any
                                                                     : SampleBound::finite;
}

void bound_samples(float *b, std::size_t count, SampleBound bound) {
    if (bound == SampleBound::any) return;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isnan(b[i]))
            b[i] = 0.0f;
        else if (bound == SampleBound::full_scale)
            b[i] = std::max(-1.0f, std::min(1.0f, b[i]));
    }
}

/* Writes `frames` frames or throws. libsndfile's MP3 encoder counts a
 * failed write as written and records it only in sf_error; its FLAC encoder
 * names a failed write "problem with initialization of the flac decoder",
 * so the system's reason, left in errno by the failed write(), is given
 * where libsndfile's own error is not a system error. */
template <typename Sample>
void write_frames(SNDFILE *out, Sample *b, sf_count_t frames, const std::string &path) {
    errno = 0;
    sf_count_t written = SampleCalls<Sample>::write(out, b, frames);
    int system_error = errno;
    int error = sf_error(out);
    if (written == frames && error == SF_ERR_NO_ERROR) return;
    throw Failure(path + ": write failed: " +
                  (error != SF_ERR_SYSTEM && system_error != 0 ? std::strerror(system_error)
                                                               : sf_strerror(out)));
}

struct StreamJob {
    SNDFILE *in;
    SNDFILE *out;
    int channels;
    std::optional<double> preamp_gain; /* linear; none leaves the input as it is */
    const std::string &in_path;
    const std::string &out_path;
    SampleBound bound = SampleBound::any; /* applied to float samples before the write */
    bool decoder_prints = false;          /* libmpg123 prints to standard error while reading */
};

template <typename Sample>
int64_t equalize_stream(const StreamJob &job, Progress &progress, Levels &levels) {
    using Calls = SampleCalls<Sample>;
    std::vector<Sample> block(static_cast<std::size_t>(k_block_frames) * job.channels);
    std::vector<Sample> before(Calls::k_clip_needs_input ? block.size() : 0);
    int64_t done = 0;
    qveq_reset_state();
    for (;;) {
        auto read = [&] { return Calls::read(job.in, block.data(), k_block_frames); };
        sf_count_t frames = job.decoder_prints ? with_decoder_messages(job.in_path, read) : read();
        if (frames <= 0) break;
        std::size_t count = static_cast<std::size_t>(frames) * job.channels;
        if constexpr (Calls::k_clip_needs_input)
            std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count),
                      before.begin());
        if (job.preamp_gain)
            for (std::size_t i = 0; i < count; ++i)
                block[i] = Calls::scale(block[i], *job.preamp_gain);
        if (Calls::process(block.data(), frames, job.channels) != OK)
            throw Failure(job.in_path + ": " + qveq_last_error());
        measure(block.data(), before.data(), count, levels);
        if constexpr (std::is_same_v<Sample, float>) bound_samples(block.data(), count, job.bound);
        write_frames(job.out, block.data(), frames, job.out_path);
        done += frames;
        progress.update(done);
    }
    return done;
}

/* libsndfile reads and writes some containers through a pipe and not
 * others: those whose header must be read or rewritten at another position. */
bool is_pipe(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

const char *const k_pipe_read_hint =
    " (through a pipe, libsndfile reads WAV, AIFF, AU, Ogg and MP3; give FLAC as a file)";
const char *const k_pipe_write_hint =
    " (through a pipe, libsndfile writes --type flac, au, raw, ogg, opus or mp3, but not WAV, "
    "AIFF, CAF, W64 or RF64, whose header is completed at the end; write those to a file)";

/* sf_open_fd on a duplicate of `fd` that libsndfile owns and closes: when
 * opening fails, libsndfile (1.2) closes the descriptor it was given even
 * when asked not to, and the caller's own stays valid this way. */
SNDFILE *open_sndfile_on(int fd, int mode, SF_INFO *info, const std::string &path) {
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) throw Failure(path + ": " + std::strerror(errno));
    return sf_open_fd(own, mode, info, SF_TRUE);
}

/* Opening the file first gives the system's reason for a missing or
 * unreadable file; libsndfile then judges its contents. The descriptor stays
 * with `fd`, which must outlive the returned handle. */
SNDFILE *open_input(const std::string &path, UniqueFd &fd, SF_INFO *info) {
    fd.fd = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)
                        : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd.fd < 0) throw Failure(path + ": cannot read: " + std::strerror(errno));
    if ((fcntl(fd.fd, F_GETFL) & O_ACCMODE) == O_WRONLY)
        throw Failure(path + ": cannot read: standard input is closed");
    struct stat st {};
    if (fstat(fd.fd, &st) == 0 && S_ISDIR(st.st_mode)) throw Failure(path + ": is a directory");
    SNDFILE *handle =
        with_decoder_messages(path, [&] { return open_sndfile_on(fd.fd, SFM_READ, info, path); });
    if (!handle)
        throw Failure(path + ": not an audio file that libsndfile reads: " + sf_strerror(nullptr) +
                      (is_pipe(fd.fd) ? k_pipe_read_hint : ""));
    return handle;
}

/* Whatever names or redirections lead there: writing the file being read
 * would overwrite samples before they are read. */
void refuse_same_file(int in_fd, const std::string &out) {
    if (output_is_input(out, in_fd))
        throw Failure((out == "-" ? std::string("standard output") : out) +
                      ": is the input file itself; choose another output name");
}

/* Opens the output on the temporary's descriptor, which AtomicFile keeps. */
SNDFILE *open_output(AtomicFile &file, SF_INFO *info, const std::string &path) {
    SNDFILE *handle = open_sndfile_on(file.fd(), SFM_WRITE, info, path);
    if (!handle)
        throw Failure(path + ": cannot write: " + sf_strerror(nullptr) +
                      (is_pipe(file.fd()) ? k_pipe_write_hint : ""));
    /* Boosted samples beyond full scale saturate in integer formats instead
     * of wrapping around. */
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return handle;
}

/* A stated length this large is the placeholder that streaming writers put
 * into a 32-bit header (0xFFFFFFFF from ffmpeg, 0x7F000000 and up from sox),
 * not a length. */
constexpr uint32_t k_unknown_length = 0x7F000000u;

int bytes_per_sample(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

/* The length of the first chunk `id` as its header states it. */
std::optional<uint32_t> chunk_length(SNDFILE *in, const char *id) {
    SF_CHUNK_INFO wanted{};
    std::memcpy(wanted.id, id, 4);
    wanted.id_size = 4;
    SF_CHUNK_ITERATOR *it = sf_get_chunk_iterator(in, &wanted);
    SF_CHUNK_INFO chunk{};
    if (!it || sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR) return std::nullopt;
    return chunk.datalen;
}

/* The frame count the input's header states, where it is exact: for WAV and
 * AIFF the length of the sample data chunk (libsndfile shortens its own count
 * to what the file holds), for other uncompressed or lossless inputs
 * libsndfile's count. Lossy inputs only estimate theirs. */
std::optional<int64_t> stated_frames(SNDFILE *in, const SF_INFO &info) {
    int major = info.format & SF_FORMAT_TYPEMASK;
    int frame_bytes = bytes_per_sample(info.format & SF_FORMAT_SUBMASK) * info.channels;
    if (frame_bytes == 0) return std::nullopt;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF) {
        bool aiff = major == SF_FORMAT_AIFF;
        std::optional<uint32_t> length = chunk_length(in, aiff ? "SSND" : "data");
        uint32_t header = aiff ? 8 : 0; /* SSND starts with offset and block size */
        if (!length || *length >= k_unknown_length || *length < header) return std::nullopt;
        return static_cast<int64_t>((*length - header) / static_cast<uint32_t>(frame_bytes));
    }
    if (info.frames > 0 && info.frames < SF_COUNT_MAX) return info.frames;
    return std::nullopt;
}

/* The WAV type becomes WAVE_FORMAT_EXTENSIBLE where the layout needs it. */
int with_layout_header(int format, const SF_INFO &info, const AudioMeta &meta) {
    if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV ||
        !needs_extensible_wav(meta, info.channels))
        return format;
    SF_INFO check = info;
    check.format = SF_FORMAT_WAVEX | (format & SF_FORMAT_SUBMASK);
    return sf_format_check(&check) ? check.format : format;
}

/* --quality and --compression, through libsndfile's own commands, before the
 * first sample is written. */
void apply_encoder_options(SNDFILE *out, int format, const EqOptions &options,
                           const std::string &path) {
    if (options.quality) {
        if (!is_lossy(format))
            throw Failure("--quality: applies to the lossy types (ogg, opus, mp3), not to " +
                          describe_format(format));
        double quality = *options.quality;
        /* libsndfile's MP3 encoder is VBR already, and refuses quality 0
         * (LAME's VBR scale stops short of 10); the worst it takes is used. */
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) quality = std::max(quality, 0.001);
        if (sf_command(out, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality) != SF_TRUE)
            throw Failure(path + ": --quality: libsndfile refused it: " + sf_strerror(out));
    }
    if (options.compression) {
        if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC)
            throw Failure("--compression: applies to FLAC, not to " + describe_format(format));
        /* libsndfile maps 0..1 onto FLAC's levels 0..8. */
        double level = *options.compression / 8.0;
        if (sf_command(out, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
            throw Failure(path + ": --compression: libsndfile refused it: " + sf_strerror(out));
    }
}

/* The name of an output encoding that has no empty form, or nullptr. An MP3
 * stream is its frames; an Ogg Opus stream needs an audio page, and one
 * without (ffmpeg writes that too) is refused by libsndfile and ffprobe. */
const char *without_empty_form(int format) {
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return "an MP3";
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) return "an Opus";
    return nullptr;
}

/* Closes the output and moves it into place. An empty stream still gets its
 * header, so that FLAC writes a valid empty file. Ogg Vorbis writes its
 * headers when opened and its end of stream when closed: asking it for the
 * header again would write a second set and break the stream. */
void finish_output(SndFile &out, AtomicFile &file, const std::string &path, int64_t frames,
                   int format) {
    if (frames == 0) {
        if (const char *name = without_empty_form(format))
            throw Failure(path + ": the input holds no audio, and " + name +
                          " file cannot be empty; no output written");
        if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG)
            sf_command(out.handle, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    if (!out.close()) throw Failure(path + ": write failed");
    file.commit();
}

/* libsndfile's error text without its "Error : " and final full stop. */
std::string decoder_error(SNDFILE *in) {
    std::string text = sf_strerror(in);
    if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

bool is_float_format(int format) {
    int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

double preamp_gain(double db) { return std::pow(10.0, db / 20.0); }

} // namespace

AudioSummary equalize_file(const std::string &in_path, const std::string &out_path,
                           const EqOptions &options) {
    const OutputType &type = output_type_for(out_path, options.type);
    const std::optional<int32_t> &design_rate = options.design_rate;
    SF_INFO in_info{};
    UniqueFd in_fd;
    SndFile in;
    in.handle = open_input(in_path, in_fd, &in_info);
    refuse_same_file(in_fd.fd, out_path);
    if (in_info.channels < 1 || in_info.channels > k_max_channels)
        throw Failure(in_path + ": has " + std::to_string(in_info.channels) +
                      " channels; the equalizer takes 1 to 8");
    int32_t rate = design_rate.value_or(in_info.samplerate);
    if (qveq_set_sample_rate(rate) != OK)
        throw Failure((design_rate ? "--rate " + std::to_string(rate)
                                   : in_path + ": sample rate " + std::to_string(rate) + " Hz") +
                      ": " + qveq_last_error());
    AudioSummary summary;
    if (options.preamp_auto)
        summary.preamp_db = auto_preamp_db();
    else
        summary.preamp_db = options.preamp_db;

    AudioMeta meta = read_meta(in.handle, in_info, in_path);
    SF_INFO out_info = in_info;
    out_info.format =
        with_layout_header(output_format_for_input(type, in_info, out_path), in_info, meta);
    AtomicFile file(out_path);
    SndFile out;
    out.handle = open_output(file, &out_info, out_path);
    apply_encoder_options(out.handle, out_info.format, options, out_path);
    write_meta(out.handle, meta);

    bool s16 = (in_info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
               (out_info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    StreamJob job{in.handle, out.handle, in_info.channels, std::nullopt, in_path, out_path};
    if (summary.preamp_db) job.preamp_gain = preamp_gain(*summary.preamp_db);
    job.bound = sample_bound_for(out_info.format);
    job.decoder_prints = (in_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    Progress progress(in_info.frames < SF_COUNT_MAX ? in_info.frames : 0, in_info.samplerate,
                      !options.quiet && options.progress);
    Levels levels;
    summary.frames = s16 ? equalize_stream<int16_t>(job, progress, levels)
                         : equalize_stream<float>(job, progress, levels);
    /* A decoder error before the length the header states is where a cut
     * file ends: what was decoded is kept, and reported as a premature end. */
    summary.stated_frames = stated_frames(in.handle, in_info);
    if (sf_error(in.handle) != SF_ERR_NO_ERROR) {
        if (!summary.stated_frames || summary.frames >= *summary.stated_frames)
            throw Failure(in_path + ": read failed: " + sf_strerror(in.handle));
        summary.read_error = decoder_error(in.handle);
    }
    summary.samples = levels.samples;
    summary.clipped = levels.clipped;
    summary.not_a_number = levels.not_a_number;
    summary.peak = levels.peak;
    summary.float_output = is_float_format(out_info.format);
    summary.channels = in_info.channels;
    summary.sample_rate = in_info.samplerate;
    summary.design_rate = rate;
    summary.format = describe_format(out_info.format);
    /* The summary is complete before the output is in place: nothing that
     * can fail (for want of memory) follows the commit. */
    progress.finishing();
    finish_output(out, file, out_path, summary.frames, out_info.format);
    return summary;
}

namespace {

/* A small deterministic generator for the noise: xorshift64*, one state per
 * channel, fixed seeds, so the test signal is the same on every run. */
struct Noise {
    uint64_t state;
    double next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        uint64_t bits = state * 0x2545F4914F6CDD1DULL;
        return static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0) * 2.0 - 1.0;
    }
};

class ToneGenerator {
  public:
    ToneGenerator(const ToneOptions &o, int64_t total)
        : options_(o), total_(total), f1_(std::min(20000.0, 0.45 * o.sample_rate)) {
        for (int c = 0; c < o.channels; ++c)
            noise_.push_back(Noise{0x9E3779B97F4A7C15ULL * (c + 1)});
    }

    /* Fills `frames` frames starting at frame `first`. */
    void fill(float *out, int64_t first, sf_count_t frames) {
        for (sf_count_t i = 0; i < frames; ++i) {
            int64_t n = first + i;
            for (int c = 0; c < options_.channels; ++c)
                out[i * options_.channels + c] = static_cast<float>(
                    k_amplitude * fade(n) * (options_.noise ? noise_[c].next() : sweep(n)));
        }
    }

  private:
    static constexpr double k_amplitude = 0.5; /* -6 dBFS */
    static constexpr double k_f0 = 20.0;
    static constexpr double k_fade_seconds = 0.02;

    /* Exponential sweep: the phase of a sine whose frequency rises from f0 to
     * f1 by a constant ratio per second, over the whole length. */
    double sweep(int64_t n) const {
        double t = static_cast<double>(n) / options_.sample_rate;
        double length = static_cast<double>(total_) / options_.sample_rate;
        double k = std::log(f1_ / k_f0);
        if (!(k > 0.0)) return std::sin(2.0 * k_pi * k_f0 * t);
        double phase = 2.0 * k_pi * k_f0 * length / k * (std::exp(t * k / length) - 1.0);
        return std::sin(phase);
    }

    /* Raised-cosine fades at both ends, so the signal starts and stops
     * without a click. */
    double fade(int64_t n) const {
        double fade_frames = std::max(1.0, k_fade_seconds * options_.sample_rate);
        double edge = std::min<double>(static_cast<double>(n), static_cast<double>(total_ - 1 - n));
        if (edge >= fade_frames) return 1.0;
        return 0.5 - 0.5 * std::cos(k_pi * edge / fade_frames);
    }

    ToneOptions options_;
    int64_t total_;
    double f1_;
    std::vector<Noise> noise_;
};

} // namespace

AudioSummary write_tone(const std::string &out_path, const ToneOptions &options) {
    const OutputType &type = output_type_for(out_path, options.type);
    SF_INFO info{};
    info.samplerate = options.sample_rate;
    info.channels = options.channels;
    info.format = with_layout_header(
        output_format_for_tone(type, info, options.float_samples, out_path), info, AudioMeta{});
    int64_t total = std::max<int64_t>(1, std::llround(options.seconds * options.sample_rate));

    AtomicFile file(out_path);
    SndFile out;
    out.handle = open_output(file, &info, out_path);
    ToneGenerator tone(options, total);
    std::vector<float> block(static_cast<std::size_t>(k_block_frames) * options.channels);
    for (int64_t first = 0; first < total; first += k_block_frames) {
        sf_count_t frames = std::min<int64_t>(k_block_frames, total - first);
        tone.fill(block.data(), first, frames);
        write_frames(out.handle, block.data(), frames, out_path);
    }
    AudioSummary summary;
    summary.frames = total;
    summary.channels = options.channels;
    summary.sample_rate = options.sample_rate;
    summary.format = describe_format(info.format);
    finish_output(out, file, out_path, total, info.format);
    return summary;
}

} // namespace qvtool
