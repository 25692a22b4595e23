/*
 * ffmpeg_probe.h - what the installed ffmpeg can do, asked of ffmpeg itself.
 *
 * Every fact comes from ffmpeg's own listings (-muxers, -encoders, -codecs,
 * -layouts, -sample_fmts, -h muxer=NAME, -h encoder=NAME), so the answers
 * follow whatever ffmpeg is installed, not a table copied from one version.
 * Each listing is asked for once and kept for the life of the object. Each
 * question runs ffmpeg through run_captured() with a timeout.
 */
#ifndef QV_FFMPEG_PROBE_H
#define QV_FFMPEG_PROBE_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvtool {

struct MuxerInfo {
    std::string name;
    std::vector<std::string> extensions; /* "Common extensions", lower case */
    std::string video_codec;             /* default codecs; empty for none */
    std::string audio_codec;
};

struct EncoderInfo {
    std::string name;
    std::string codec;
    bool experimental = false;
    std::vector<std::string> sample_formats; /* empty: any */
    std::vector<long long> sample_rates;     /* empty: any */
    std::vector<std::string> channel_layouts;
    std::vector<std::string> pixel_formats;
};

class FfmpegProbe {
  public:
    /* `program` is the ffmpeg to ask: a path, as find_program() gives it. */
    explicit FfmpegProbe(std::string program);

    const std::string &program() const { return program_; }
    /* Asks for every listing at once, in parallel, instead of one after the
     * other as they are needed: a check then takes the time of one. */
    void prefetch();
    /* "5.1.9-0+deb12u1", from -version. */
    const std::string &version();

    /* The muxer called `name`, matched regardless of case as ffmpeg matches
     * -f; nullptr when there is none. */
    const MuxerInfo *muxer(const std::string &name);
    /* The muxer ffmpeg picks for an output file of this name (by its
     * extension), or "" when it finds none. */
    std::string muxer_for_file_name(const std::string &file_name);
    /* Every muxer whose default video or audio codec is `codec`, in ffmpeg's
     * order. Asks ffmpeg about each muxer: slow, for suggestions only. */
    std::vector<std::string> muxers_defaulting_to(const std::string &codec);

    /* The encoder called `name` with its capabilities, or nullptr. */
    const EncoderInfo *encoder(const std::string &name);
    /* The encoder ffmpeg chooses for `codec` when none is named: its first
     * encoder that is not experimental, else its first; nullptr for none. */
    const EncoderInfo *default_encoder(const std::string &codec);
    /* True when ffmpeg knows `codec` as a codec name. */
    bool is_codec(const std::string &codec);
    /* True when the codec is lossy, so that a bitrate means something. */
    bool codec_is_lossy(const std::string &codec);

    /* Sample format names (-sample_fmts). */
    bool is_sample_format(const std::string &name);
    /* The layout ffmpeg gives `channels` channels when asked for a count:
     * the first standard layout with that many, "" when there is none. */
    std::string default_layout(long long channels);
    /* The number of channels of a standard layout, 0 if unknown. */
    int layout_channels(const std::string &layout);

  private:
    std::string ask(const std::vector<std::string> &args);
    void load_muxers();
    void load_encoders();
    void load_codecs();
    void load_layouts();
    MuxerInfo describe_muxer(const std::string &name);

    std::string program_;
    std::string version_;
    bool muxers_loaded_ = false;
    std::vector<std::string> muxer_names_;
    std::map<std::string, std::unique_ptr<MuxerInfo>> muxers_; /* by exact name */
    std::map<std::string, std::string> file_name_muxers_;      /* by lower-case extension */
    bool encoders_loaded_ = false;
    std::map<std::string, std::vector<std::string>> codec_encoders_; /* in ffmpeg's order */
    std::map<std::string, bool> encoder_experimental_;
    std::map<std::string, std::unique_ptr<EncoderInfo>> encoders_;
    bool codecs_loaded_ = false;
    std::map<std::string, bool> codec_lossy_;
    std::vector<std::string> sample_formats_;
    bool layouts_loaded_ = false;
    std::vector<std::pair<std::string, int>> layouts_; /* name, channels, in order */
};

/* The seconds one question to ffmpeg or ffprobe may take before its
 * program is killed: `standard`, or the environment's QV_FFMPEG_TIMEOUT
 * (seconds, 0.1 to 3600) when it is set. Throws Failure for any other
 * value of it. */
double question_seconds(double standard);

/* The ffmpeg to ask: `given` (from --ffmpeg) found as execvp would find it,
 * else "ffmpeg" on PATH; nothing when `given` is empty and PATH has none.
 * Throws Failure when `given` names no executable program. */
std::optional<std::string> locate_ffmpeg(const std::string &given);

} // namespace qvtool

#endif
