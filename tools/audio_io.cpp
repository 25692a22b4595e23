/*
 * audio_io.cpp - block-wise equalization of audio files and the test signal.
 *
 * Invariant of the processing loop: the equalizer's filter history is cleared
 * once before the first block, and every block continues the same stream, so
 * the result does not depend on the block size.
 */
#include "audio_io.h"

#include "atomic_file.h"
#include "formats.h"
#include "qv_tool.h"
#include "qveq.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
 * Progress bar
 * ---------------------------------------------------------------------- */

/* A bar on standard error, drawn only when standard error is a terminal, the
 * length is known and the work has already taken half a second: short files
 * finish silently. */
class Progress {
  public:
    explicit Progress(sf_count_t total)
        : total_(total), enabled_(isatty(STDERR_FILENO) && total > 0 && total < SF_COUNT_MAX),
          start_(std::chrono::steady_clock::now()) {}
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

    void update(sf_count_t done) {
        if (!enabled_) return;
        if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(500))
            return;
        int percent = static_cast<int>(std::min<sf_count_t>(100, done * 100 / total_));
        if (shown_ && percent == last_percent_) return;
        shown_ = true;
        last_percent_ = percent;
        constexpr int width = 40;
        int filled = percent * width / 100;
        std::fprintf(stderr, "\rqv: [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), percent);
        std::fflush(stderr);
    }

  private:
    sf_count_t total_;
    bool enabled_;
    bool shown_ = false;
    int last_percent_ = -1;
    std::chrono::steady_clock::time_point start_;
};

/* ------------------------------------------------------------------------
 * Processing
 * ---------------------------------------------------------------------- */

/* The libsndfile and equalizer calls for one sample type. */
template <typename Sample> struct SampleCalls;

template <> struct SampleCalls<int16_t> {
    static sf_count_t read(SNDFILE *f, int16_t *b, sf_count_t n) { return sf_readf_short(f, b, n); }
    static sf_count_t write(SNDFILE *f, int16_t *b, sf_count_t n) {
        return sf_writef_short(f, b, n);
    }
    static StatusCode process(int16_t *b, sf_count_t n, int ch) {
        return qveq_process_s16(b, static_cast<int32_t>(n), ch);
    }
};

template <> struct SampleCalls<float> {
    static sf_count_t read(SNDFILE *f, float *b, sf_count_t n) { return sf_readf_float(f, b, n); }
    static sf_count_t write(SNDFILE *f, float *b, sf_count_t n) { return sf_writef_float(f, b, n); }
    static StatusCode process(float *b, sf_count_t n, int ch) {
        return qveq_process_f32(b, static_cast<int32_t>(n), ch);
    }
};

template <typename Sample>
int64_t equalize_stream(SNDFILE *in, SNDFILE *out, const SF_INFO &info, const std::string &in_path,
                        const std::string &out_path) {
    using Calls = SampleCalls<Sample>;
    std::vector<Sample> block(static_cast<std::size_t>(k_block_frames) * info.channels);
    Progress progress(info.frames);
    int64_t done = 0;
    qveq_reset_state();
    for (;;) {
        sf_count_t frames = Calls::read(in, block.data(), k_block_frames);
        if (frames <= 0) break;
        if (Calls::process(block.data(), frames, info.channels) != OK)
            throw Failure(in_path + ": " + qveq_last_error());
        if (Calls::write(out, block.data(), frames) != frames)
            throw Failure(out_path + ": write failed: " + sf_strerror(out));
        done += frames;
        progress.update(done);
    }
    if (sf_error(in) != SF_ERR_NO_ERROR)
        throw Failure(in_path + ": read failed: " + sf_strerror(in));
    return done;
}

void copy_text_tags(SNDFILE *in, SNDFILE *out) {
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
        const char *text = sf_get_string(in, id);
        if (text) sf_set_string(out, id, text);
    }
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
    struct stat st {};
    if (fstat(fd.fd, &st) == 0 && S_ISDIR(st.st_mode)) throw Failure(path + ": is a directory");
    SNDFILE *handle = open_sndfile_on(fd.fd, SFM_READ, info, path);
    if (!handle)
        throw Failure(path + ": not an audio file that libsndfile reads: " + sf_strerror(nullptr) +
                      (is_pipe(fd.fd) ? k_pipe_read_hint : ""));
    return handle;
}

void refuse_same_file(const std::string &in, const std::string &out) {
    if (in == "-" || out == "-") return;
    std::error_code ec;
    if (std::filesystem::equivalent(in, out, ec))
        throw Failure(out + ": is the input file itself; choose another output name");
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

void finish_output(SndFile &out, AtomicFile &file, const std::string &path) {
    if (!out.close()) throw Failure(path + ": write failed");
    file.commit();
}

} // namespace

AudioSummary equalize_file(const std::string &in_path, const std::string &out_path,
                           const EqOptions &options) {
    const OutputType &type = output_type_for(out_path, options.type);
    const std::optional<int32_t> &design_rate = options.design_rate;
    refuse_same_file(in_path, out_path);
    SF_INFO in_info{};
    UniqueFd in_fd;
    SndFile in;
    in.handle = open_input(in_path, in_fd, &in_info);
    if (in_info.channels < 1 || in_info.channels > k_max_channels)
        throw Failure(in_path + ": has " + std::to_string(in_info.channels) +
                      " channels; the equalizer takes 1 to 8");
    int32_t rate = design_rate.value_or(in_info.samplerate);
    if (qveq_set_sample_rate(rate) != OK)
        throw Failure((design_rate ? "--rate " + std::to_string(rate)
                                   : in_path + ": sample rate " + std::to_string(rate) + " Hz") +
                      ": " + qveq_last_error());

    SF_INFO out_info = in_info;
    out_info.format = output_format_for_input(type, in_info, out_path);
    AtomicFile file(out_path);
    SndFile out;
    out.handle = open_output(file, &out_info, out_path);
    copy_text_tags(in.handle, out.handle);

    bool s16 = (in_info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
               (out_info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    AudioSummary summary;
    summary.frames =
        s16 ? equalize_stream<int16_t>(in.handle, out.handle, in_info, in_path, out_path)
            : equalize_stream<float>(in.handle, out.handle, in_info, in_path, out_path);
    finish_output(out, file, out_path);
    summary.channels = in_info.channels;
    summary.sample_rate = in_info.samplerate;
    summary.design_rate = rate;
    summary.format = describe_format(out_info.format);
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
    info.format = output_format_for_tone(type, info, options.float_samples, out_path);
    int64_t total = std::max<int64_t>(1, std::llround(options.seconds * options.sample_rate));

    AtomicFile file(out_path);
    SndFile out;
    out.handle = open_output(file, &info, out_path);
    ToneGenerator tone(options, total);
    std::vector<float> block(static_cast<std::size_t>(k_block_frames) * options.channels);
    for (int64_t first = 0; first < total; first += k_block_frames) {
        sf_count_t frames = std::min<int64_t>(k_block_frames, total - first);
        tone.fill(block.data(), first, frames);
        if (sf_writef_float(out.handle, block.data(), frames) != frames)
            throw Failure(out_path + ": write failed: " + sf_strerror(out.handle));
    }
    finish_output(out, file, out_path);

    AudioSummary summary;
    summary.frames = total;
    summary.channels = options.channels;
    summary.sample_rate = options.sample_rate;
    summary.format = describe_format(info.format);
    return summary;
}

} // namespace qvtool
