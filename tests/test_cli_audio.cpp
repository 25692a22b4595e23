/*
 * test_cli_audio.cpp - what qv writes: output types and encodings, tags and
 * channel layouts, reports on standard error (clipping, truncated input,
 * inactive bands), the preamp and the option checks.
 *
 * Inputs are made with libsndfile here (MP3 and Opus included), so the tests
 * need no outside tool; outputs are read back through libsndfile.
 */
#include "cli_support.h"
#include "progress.h"

#include "qveq.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <vector>

using namespace qvtest;

namespace {

/* A 440 Hz sine at -6 dBFS, the same on every channel. */
std::vector<float> sine(std::size_t frames, int channels, int rate, float amplitude = 0.5f) {
    // Samples are interleaved: frame i fills the slots from i * channels on, so in stereo frame 3
    // sits at indexes 6 and 7.
    std::vector<float> s(frames * static_cast<std::size_t>(channels));
    // The phase is computed from left to right starting with a double, so dividing by the integer
    // rate keeps its fraction. The angle depends on the frame alone, which makes the channels
    // equal.
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] =
                amplitude *
                static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * i / rate));
    return s;
}

/* White noise: incompressible, so a lossless file is as long as a WAV. */
std::vector<int16_t> noise(std::size_t samples) {
    std::vector<int16_t> s(samples);
    // The fixed seed makes every call return the same sequence, so a test can generate its input
    // again or compare against it exactly.
    uint32_t state = 12345;
    for (int16_t &v : s) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the recurrence gives the same
        // values on each platform.
        state = state * 1664525u + 1013904223u;
        // The shift leaves the top 14 bits, so values lie in 0..16383. They fit int16_t without
        // wrapping and stay below half of full scale.
        v = static_cast<int16_t>(state >> 18);
    }
    return s;
}

/* The frames a reader gets from the file, read to its end. */
int64_t frames_read(const fs::path &file, SF_INFO *info) {
    *info = SF_INFO{};
    // The info had to be cleared first: for reading, sf_open expects a format of 0 unless the file
    // is headerless, and callers may pass an info that an earlier file filled.
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, info);
    // The -1 keeps a file that cannot be opened apart from a readable one without frames, which
    // gives 0; the test of empty inputs depends on the difference.
    if (!f) return -1;
    std::vector<float> block(4096 * static_cast<std::size_t>(info->channels));
    int64_t total = 0;
    // The frames actually delivered are counted, not info->frames, which is only what the header
    // states. The loop ends at the first read that returns nothing.
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 4096)) > 0;) total += n;
    sf_close(f);
    return total;
}

// Converts by rounding to the nearest step of 1/32767, so 1.0 becomes 32767 and 0.7 becomes 22937.
// Inputs must lie within -1..1, since nothing here clamps and a larger value would not fit the
// 16-bit result.
std::vector<int16_t> to_s16(const std::vector<float> &f) {
    std::vector<int16_t> s(f.size());
    for (std::size_t i = 0; i < f.size(); ++i)
        s[i] = static_cast<int16_t>(std::lrint(f[i] * 32767.0f));
    return s;
}

using CliAudioTest = CliTest;

/* ------------------------------------------------------------------------
 * Output type and encoding
 * ---------------------------------------------------------------------- */

struct TypeCase {
    // Doubles as the suffix of the generated test name, so it must be unique and hold only
    // letters, digits and underscores.
    const char *name;
    int in_format;
    int rate;
    // Relative to the test's directory, where the command runs; its extension is what the tool has
    // to judge by when no type is given.
    const char *out;
    const char *type; /* --type, or "" */
    int expected;     /* the output's format */
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// struct. Without it a failure would print the parameter as raw bytes.
void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

class CliTypeTest : public CliTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(CliTypeTest, OutputTypeFollowsExtensionOrType) {
    const TypeCase &c = GetParam();
    // The input has no extension, so its type can only be recognised from its contents. It lasts
    // half a second: rate / 2 frames at any rate.
    write_audio(path("in"), c.in_format, 2, c.rate, sine(c.rate / 2, 2, c.rate));
    std::vector<std::string> args = {"eq", "in", c.out, "--preset", "PS_rock"};
    if (*c.type) args.insert(args.end(), {"--type", c.type});
    RunResult r = qv(args);
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    std::vector<float> got = read_audio<float>(path(c.out), &info);
    // Container and encoding are compared together, so the right container with the wrong sample
    // format fails too.
    EXPECT_EQ(info.format, c.expected) << std::hex << info.format;
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, c.rate);
    // Only a lower bound is checked, because a codec may also add frames. At 44100 Hz at least
    // 22050 - 2048 = 20002 frames must come back.
    EXPECT_GE(info.frames, c.rate / 2 - 2048) << "lossy codecs may trim their padding";
}

// A libsndfile format is a container ORed with an encoding. These three serve both as input
// formats and as expected outputs.
constexpr int k_wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int k_mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
constexpr int k_opus = SF_FORMAT_OGG | SF_FORMAT_OPUS;

// clang-format off
const TypeCase k_type_cases[] = {
    {"mp3_to_wav_is_float",     k_mp3,   44100, "out.wav",  "", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"mp3_to_flac_is_24_bit",   k_mp3,   44100, "out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"opus_to_aiff_is_float",   k_opus,  48000, "out.AIFF", "", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    {"wav_to_mp3",              k_wav16, 44100, "out.mp3",  "", k_mp3},
    {"wav_to_opus",             k_wav16, 48000, "out.opus", "", k_opus},
    {"wav_to_ogg_is_vorbis",    k_wav16, 44100, "out.ogg",  "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"wav_to_caf_keeps_pcm",    k_wav16, 44100, "out.caf",  "", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
    {"wav_to_w64",              k_wav16, 44100, "out.w64",  "", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    {"wav_to_rf64",             k_wav16, 44100, "out.rf64", "", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
    {"wav_to_au",               k_wav16, 44100, "out.au",   "", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    {"type_beats_extension",    k_wav16, 44100, "out.wav",  "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"type_for_unknown_ext",    k_wav16, 44100, "out.bin",  "MP3", k_mp3},
    {"type_by_extension_name",  k_wav16, 44100, "out",      ".aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Types, CliTypeTest, ::testing::ValuesIn(k_type_cases),
                         [](const ::testing::TestParamInfo<TypeCase> &info) {
                             return info.param.name;
                         });

// The output name "t" has no extension, so the option is the only thing that can select FLAC here.
TEST_F(CliAudioTest, ToneTakesTheTypeToo) {
    RunResult r = qv({"tone", "t", "--type", "flac", "--seconds", "0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    read_audio<float>(path("t"), &info);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

TEST_F(CliAudioTest, HelpListsTheOutputTypes) {
    RunResult r = qv({"eq", "--help"});
    ASSERT_EQ(r.status, 0);
    // The spaces are part of the expectation: they pin the indentation and the column at which the
    // extensions start.
    for (const char *line : {"  mp3     .mp3", "  opus    .opus", "  aiff    .aiff .aif .aifc"})
        EXPECT_TRUE(contains(r.out, line)) << line;
}

/* ------------------------------------------------------------------------
 * Numbers on the command line
 * ---------------------------------------------------------------------- */

/* Every gain beyond the range is clamped the same way, also one whose digits
 * overflow a double. */
TEST_F(CliAudioTest, HugeGainsAreClampedLikeAnyOutOfRangeGain) {
    // The curve at exactly +24 and -24 dB is the reference: clamped requests must produce the same
    // text, character for character.
    RunResult limit = qv({"curve", "--gain", "0=24", "--gain", "1=-24"});
    ASSERT_EQ(limit.status, 0) << limit.err;
    // 1e300 is still a finite double, while 1e400 is beyond the type's range and parses as an
    // overflow. Both have to end at the same limit.
    for (const char *huge : {"1e300", "1e400"}) {
        // Band 0 goes up and band 1 down, so one run covers both ends of the range and the sign of
        // an overflowing number.
        RunResult r =
            qv({"curve", "--gain", std::string("0=") + huge, "--gain", std::string("1=-") + huge});
        EXPECT_EQ(r.status, 0) << huge << ": " << r.err;
        EXPECT_EQ(r.out, limit.out) << huge;
        EXPECT_TRUE(contains(r.err, "qv: warning: gain clamp band0")) << r.err;
        EXPECT_TRUE(contains(r.err, "qv: warning: gain clamp band1")) << r.err;
    }
}

/* ------------------------------------------------------------------------
 * Empty and truncated inputs
 * ---------------------------------------------------------------------- */

/* A type with an empty form gets a valid empty file, one readers open;
 * MP3 and Opus have none: an error and no output. */
TEST_F(CliAudioTest, EmptyInputGivesAValidEmptyFileOrNone) {
    struct {
        const char *out;
        int rate;
        int format; /* 0: refused */
    } cases[] = {
        {"out.flac", 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"out.ogg", 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out.wav", 44100, k_wav16},
        {"out.mp3", 44100, 0},
        {"out.opus", 48000, 0},
    };
    for (const auto &c : cases) {
        // The rate is in the name because the cases differ in it: Opus does not take 44100 Hz, so
        // its case needs an input of its own at 48000 Hz.
        std::string in = "empty" + std::to_string(c.rate) + ".wav";
        // An empty vector writes a header and no frames. The element type is spelled out because
        // the helper works with the type of the samples.
        write_audio(path(in), k_wav16, 2, c.rate, std::vector<int16_t>{});
        RunResult r = qv({"eq", in, c.out, "--preset", "PS_rock"});
        if (!c.format) {
            EXPECT_EQ(r.status, 1) << c.out;
            EXPECT_TRUE(contains(r.err, "file cannot be empty; no output written")) << r.err;
            // The path must not exist at all; a file of zero length or a bare header would also
            // count as output.
            EXPECT_FALSE(fs::exists(path(c.out)));
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
        SF_INFO info{};
        // Zero means that the file opened and held nothing; a file libsndfile rejects gives -1 and
        // fails here.
        EXPECT_EQ(frames_read(path(c.out), &info), 0) << c.out;
        EXPECT_EQ(info.format, c.format) << c.out << " is not a readable file of its type";
        EXPECT_EQ(info.channels, 2) << c.out;
    }
}

/* Overwrites the 32-bit length after the first `id` in a file. */
void patch_chunk_length(const fs::path &file, const char *id, uint32_t length) {
    std::string bytes = read_file(file);
    // The first match is taken, so the chunk's id must not occur earlier in the file, for example
    // inside a text field.
    std::size_t at = bytes.find(id);
    // In a helper a fatal assertion returns from the helper only: the calling test goes on with
    // the file unpatched, but is marked as failed.
    ASSERT_NE(at, std::string::npos);
    // The length follows the four-character id and is stored lowest byte first. The bytes are
    // overwritten in place, so nothing after them moves.
    for (int i = 0; i < 4; ++i) bytes[at + 4 + i] = static_cast<char>(length >> (8 * i));
    write_file(file, bytes);
}

struct TruncationCase {
    const char *name;
    int format;
    bool streamed; /* the WAV states 0xFFFFFFFF, as ffmpeg writes to a pipe */
    // Whether the warning is expected. Without it the test requires standard error to be empty,
    // not merely free of this message.
    bool warned;
};

void PrintTo(const TruncationCase &c, std::ostream *os) { *os << c.name; }

class CliTruncationTest : public CliTest, public ::testing::WithParamInterface<TruncationCase> {};

TEST_P(CliTruncationTest, PrematureEndIsWarnedWithFramesStatedAndRead) {
    const TruncationCase &c = GetParam();
    // 40000 samples on two channels are the 20000 frames the warning has to state. Noise matters
    // for FLAC: a sine could compress to less than the 30000 bytes kept below, and resizing would
    // then lengthen the file instead of cutting it.
    write_audio(path("in"), c.format, 2, 44100, noise(40000));
    // The length is patched while the file is still whole; the cut that follows leaves the header
    // as it is.
    if (c.streamed) patch_chunk_length(path("in"), "data", 0xFFFFFFFFu);
    // Of 80000 bytes of 16-bit stereo samples fewer than 30000 remain, so a WAV keeps less than
    // 7500 of its 20000 frames.
    fs::resize_file(path("in"), 30000);
    RunResult r = qv({"eq", "in", "out.wav", "--preset", "PS_rock"});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    int64_t frames = frames_read(path("out.wav"), &info);
    ASSERT_GT(frames, 0);
    // Guards the setup: if the cut had removed no audio, the check of the warning would prove
    // nothing.
    ASSERT_LT(frames, 20000);
    // The second number comes from the output file, so the message must agree with what was really
    // written, wherever the decoder gave up.
    std::string warning = "qv: warning: in: premature end of file: its header states 20000 "
                          "frames, " +
                          std::to_string(frames) + " were read";
    if (c.warned)
        EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
    else
        EXPECT_EQ(r.err, "");
}

// clang-format off
const TruncationCase k_truncation_cases[] = {
    {"wav", k_wav16, false, true},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false, true},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, true},
    {"streamed_wav_states_no_length", k_wav16, true, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Inputs, CliTruncationTest, ::testing::ValuesIn(k_truncation_cases),
                         [](const ::testing::TestParamInfo<TruncationCase> &info) {
                             return info.param.name;
                         });

// The counterpart of the truncation cases: the stated length and the frames read agree, so a
// warning here would be a false alarm.
TEST_F(CliAudioTest, CompleteInputIsNotWarned) {
    for (int format :
         {k_wav16, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        write_audio(path("in"), format, 2, 44100, sine(5000, 2, 44100));
        RunResult r = qv({"eq", "in", "out.wav", "--preset", "PS_rock"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << std::hex << format;
    }
}

/* ------------------------------------------------------------------------
 * Channel layout and tags
 * ---------------------------------------------------------------------- */

std::vector<int> channel_map_of(const fs::path &file, int *format) {
    SF_INFO info{};
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
    // Returns before *format is set, so a caller has to give it a value first.
    if (!f) return {};
    *format = info.format;
    std::vector<int> map(static_cast<std::size_t>(info.channels));
    // The command takes the buffer's size in bytes and needs exactly one int per channel. It
    // reports SF_TRUE only when the file carries a layout.
    bool found = sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                            static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    sf_close(f);
    // A file without a layout gives an empty vector, which equals no expected layout, so a lost
    // map fails the comparison.
    return found ? map : std::vector<int>{};
}

TEST_F(CliAudioTest, SurroundWavKeepsItsChannelLayout) {
    using M = int;
    // The order matters: the extensible WAV header stores the layout as a bit mask, and channels
    // follow the order of its bits. A list in another order could not be expressed there.
    const std::vector<M> five_one = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                     SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                     SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    std::vector<M> seven_one = five_one;
    seven_one.insert(seven_one.end(), {SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT});
    for (const std::vector<M> &layout : {five_one, seven_one}) {
        int channels = static_cast<int>(layout.size());
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = 48000;
        // The plain WAV header has no field for a layout, so the input must be of the extensible
        // form.
        info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(path("in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // The layout has to be set before the first samples are written, because it belongs in the
        // header. The cast is needed since sf_command takes a plain void pointer for reading and
        // writing alike.
        sf_command(f, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(layout.data()),
                   channels * static_cast<int>(sizeof(int)));
        std::vector<int16_t> s = to_s16(sine(4800, channels, 48000));
        sf_writef_short(f, s.data(), 4800);
        sf_close(f);

        RunResult r = qv({"eq", "in.wav", "out.wav", "--preset", "PS_rock"});
        ASSERT_EQ(r.status, 0) << r.err;
        int format = 0;
        EXPECT_EQ(channel_map_of(path("out.wav"), &format), layout) << channels << " channels";
        // The ".wav" output must switch to the extensible form as well, or the layout would have
        // nowhere to go. The stereo test pins the opposite case.
        EXPECT_EQ(format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    }
}

TEST_F(CliAudioTest, StereoWavStaysPlainWav) {
    write_audio(path("in.wav"), k_wav16, 2, 44100, to_s16(sine(1000, 2, 44100)));
    RunResult r = qv({"eq", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole line is compared. It also shows that without an equalizer option the preset is
    // PS_none and that all 1000 frames went through.
    EXPECT_EQ(r.out, "in.wav -> out.wav: PS_none, 1000 frames, 2 channels, 44100 Hz, WAV "
                     "(Microsoft), Signed 16 bit PCM\n");
    SF_INFO info{};
    read_audio<int16_t>(path("out.wav"), &info);
    EXPECT_EQ(info.format, k_wav16);
}

/* How a RIFF file is laid out: plain WAV, WAV with the EXTENSIBLE format
 * chunk, or RF64 (a ds64 chunk holding the 64-bit lengths). */
enum class Riff { wav, wavex, rf64 };

/* A WAV whose LIST/INFO chunk names the track IPRT, as ffmpeg writes it,
 * before 100 silent frames. With `claimed`, the LIST chunk comes after
 * `data` instead and its header states that length, whatever it holds. */
std::string wav_with_iprt_track(const std::string &track,
                                const std::string &data = std::string(200, '\0'),
                                std::optional<uint32_t> claimed = std::nullopt,
                                Riff form = Riff::wav) {
    // Builds the bytes lowest first by shifting, so the result does not depend on the byte order
    // of the machine.
    auto u32 = [](uint32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
        return b;
    };
    // The low half goes first, which continues the same byte order across all eight bytes.
    auto u64 = [&](uint64_t v) { return u32(static_cast<uint32_t>(v)) + u32(v >> 32); };
    std::string field = track + '\0';
    // RIFF data is padded to an even length, but the stated size leaves the pad byte out. Track
    // "7" states 2 and stores 2 bytes; "12" states 3 and stores 4.
    if (field.size() % 2) field += '\0';
    std::string list =
        "INFO" + std::string("IPRT") + u32(static_cast<uint32_t>(track.size() + 1)) + field;
    // The explicit lengths are necessary: these literals contain zero bytes, and a string built
    // from the pointer alone would end at the first one. 8000 frames of 2 bytes give the 16000
    // bytes per second.
    std::string fmt = std::string("\x01\x00\x01\x00", 4) + u32(8000) + u32(16000) +
                      std::string("\x02\x00\x10\x00", 4);
    if (form == Riff::wavex) /* mono, front centre, PCM */
        fmt = std::string("\xFE\xFF\x01\x00", 4) + u32(8000) + u32(16000) +
              std::string("\x02\x00\x10\x00\x16\x00\x10\x00", 8) + u32(4) +
              std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    // RF64 puts the largest 32-bit value here as a marker, and the true length goes into the ds64
    // chunk further down.
    std::string data_chunk =
        "data" + u32(form == Riff::rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data.size())) + data;
    std::string body = std::string("fmt ") + u32(static_cast<uint32_t>(fmt.size())) + fmt;
    // The LIST chunk goes last so that a false length points past the end of the file and hides no
    // audio from the reader.
    if (claimed)
        body += data_chunk + "LIST" + u32(*claimed) + list;
    else
        body += "LIST" + u32(static_cast<uint32_t>(list.size())) + list + data_chunk;
    // The outer size counts everything after itself, the four letters of "WAVE" included. It stays
    // true even when the LIST chunk's claim is not.
    if (form != Riff::rf64)
        return "RIFF" + u32(static_cast<uint32_t>(body.size() + 4)) + "WAVE" + body;
    // Three 64-bit values and one 32-bit value follow: 3 * 8 + 4 = 28.
    std::string ds64 = "ds64" + u32(28);
    // At this point ds64 holds only its 8 bytes of id and length, so the 28 bytes still to be
    // appended are added by hand. Computing this after the append would count them twice.
    uint64_t riff_size = 4 + ds64.size() + 28 + body.size();
    // The third value counts samples of 2 bytes each: the default 200 bytes of data give 100.
    ds64 += u64(riff_size) + u64(data.size()) + u64(data.size() / 2) + u32(0);
    return "RF64" + u32(0xFFFFFFFFu) + "WAVE" + ds64 + body;
}

std::string tag_of(const fs::path &file, int id) {
    SF_INFO info{};
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
    // A text no tag has, so a failure tells an unreadable file from one whose tag is missing,
    // which gives an empty string.
    if (!f) return "(unreadable)";
    const char *text = sf_get_string(f, id);
    // The text is copied before the close, because it belongs to the open file and is gone
    // afterwards.
    std::string result = text ? text : "";
    sf_close(f);
    return result;
}

TEST_F(CliAudioTest, WavTrackNumberAndFlacDescriptionAreKept) {
    /* The IPRT track of every RIFF form libsndfile reads. */
    struct {
        Riff form;
        int format;
    } forms[] = {
        {Riff::wav, SF_FORMAT_WAV},
        {Riff::wavex, SF_FORMAT_WAVEX},
        {Riff::rf64, SF_FORMAT_RF64},
    };
    for (const auto &f : forms) {
        write_file(path("track.wav"),
                   wav_with_iprt_track("7", std::string(200, '\0'), std::nullopt, f.form));
        SF_INFO info{};
        // Checks the handmade file before qv sees it: 200 bytes of mono 16-bit data must read as
        // 100 samples. A mistake in the builder then shows up here and not as a lost tag.
        ASSERT_EQ(read_audio<int16_t>(path("track.wav"), &info).size(), 100u) << f.format;
        ASSERT_EQ(info.format & SF_FORMAT_TYPEMASK, f.format) << "not the form meant";
        for (const char *out : {"out.wav", "out.flac"}) {
            RunResult r = qv({"eq", "track.wav", out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(tag_of(path(out), SF_STR_TRACKNUMBER), "7") << std::hex << f.format << out;
        }
    }

    /* libsndfile writes a FLAC comment as "comment="; the same length
     * renamed "DESCRIPTION=" is what other tools write. */
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = 8000;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path("in.flac").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // Tags are set before any audio because FLAC keeps its metadata ahead of the samples.
    sf_set_string(f, SF_STR_COMMENT, "ABCDEFGHIJKL");
    sf_set_string(f, SF_STR_TITLE, "Title");
    std::vector<int16_t> s = to_s16(sine(800, 1, 8000));
    sf_writef_short(f, s.data(), 800);
    sf_close(f);
    std::string bytes = read_file(path("in.flac"));
    std::size_t at = bytes.find("comment=ABCDEFGHIJKL");
    ASSERT_NE(at, std::string::npos);
    // Both texts are 20 bytes: 8 + 12 for "comment=" and its value, 12 + 8 for the new name and a
    // shorter value. The lengths stored in the file therefore stay right, and the value to expect
    // becomes "ABCDEFGH".
    bytes.replace(at, 20, "DESCRIPTION=ABCDEFGH");
    write_file(path("in.flac"), bytes);
    // Establishes that libsndfile does not deliver this field itself, so finding the comment in
    // the output proves that qv carried it over.
    ASSERT_EQ(tag_of(path("in.flac"), SF_STR_COMMENT), "") << "libsndfile now reads DESCRIPTION";

    for (const char *out : {"out.flac", "out.wav"}) {
        RunResult r = qv({"eq", "in.flac", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tag_of(path(out), SF_STR_COMMENT), "ABCDEFGH") << out;
        EXPECT_EQ(tag_of(path(out), SF_STR_TITLE), "Title") << out;
    }
}

/* ------------------------------------------------------------------------
 * Sizes that a header claims
 * ---------------------------------------------------------------------- */

/* Runs qv with `args` limited to about 1 GB of address space, where no tool
 * that reserves more (a sanitizer, valgrind) runs it. */
RunResult qv_in_little_memory(const fs::path &dir, const std::vector<std::string> &args) {
    // The shell counts the limit in units of 1024 bytes. Where no limit can be set, "true" keeps
    // the command line the same and the run goes on unlimited.
    std::string limit = address_space_is_taken_by_a_tool() ? "true" : "ulimit -v 1000000";
    // The word after the script becomes $0 and the rest become $@, so arguments reach qv without
    // being quoted again. The && stops the run if the limit could not be set, and exec replaces
    // the shell, so the status seen is qv's own.
    std::vector<std::string> sh = {"-c", limit + " && exec \"$0\" \"$@\"", QV_CLI_PATH};
    sh.insert(sh.end(), args.begin(), args.end());
    return run_program(dir, "/bin/sh", sh);
}

/* A chunk length in a header is a claim: a 4 KB file whose last chunk
 * states 4 GiB gets no 4 GiB buffer, and the fields it does hold count. */
TEST_F(CliAudioTest, ChunkLengthsBeyondTheFileAllocateNothing) {
    std::vector<int16_t> samples = noise(2000);
    // The samples are copied as they lie in memory, which matches the WAV byte order on a
    // little-endian machine.
    std::string data(reinterpret_cast<const char *>(samples.data()), samples.size() * 2);
    // Three sizes of claim: close to the top of 32 bits, the first value that turns negative when
    // read as signed, and one only slightly larger than the whole file.
    for (uint32_t claimed : {0xFFFFFFF0u, 0x80000000u, 5000u}) {
        write_file(path("in.wav"), wav_with_iprt_track("5", data, claimed));
        // The file is 4066 bytes: 12 of outer header, 24 of format chunk, 4008 of data chunk and
        // 22 of LIST chunk. Even the smallest claim, 5000, therefore reaches past its end.
        ASSERT_LT(fs::file_size(path("in.wav")), 4200u);
        for (const char *out : {"out.wav", "out.flac"}) {
            RunResult r = qv_in_little_memory(dir_, {"eq", "in.wav", out});
            ASSERT_EQ(r.status, 0) << claimed << " " << out << ": " << r.err;
            SF_INFO info{};
            // Without gains the equalizer passes 16-bit samples unchanged, so the audio can be
            // compared exactly as well as the tag.
            EXPECT_EQ(read_audio<int16_t>(path(out), &info), samples) << claimed << " " << out;
            EXPECT_EQ(tag_of(path(out), SF_STR_TRACKNUMBER), "5") << claimed << " " << out;
        }
    }
}

/* ------------------------------------------------------------------------
 * What the decoders print
 * ---------------------------------------------------------------------- */

/* An MP3 of `frames` frames of a sine, made by libsndfile (LAME). */
std::string mp3_bytes(const fs::path &file, std::size_t frames) {
    // The file stays on disk under the given name, so the caller has an intact MP3 there as well
    // as the bytes to alter.
    write_audio(file, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, sine(frames, 1, 44100));
    return read_file(file);
}

/* libmpg123 prints its notes and errors to standard error itself; they
 * reach the user as qv's lines, naming the input, and a flood of them (one
 * per damaged frame) is cut short. */
TEST_F(CliAudioTest, DecoderMessagesAreQvLines) {
    // Two seconds are about 76 MP3 frames of 1152 samples, enough for the damage below to cause
    // more messages than the limit lets through.
    std::string mp3 = mp3_bytes(path("plain.mp3"), 88200);
    /* An ID3v2.3 tag whose one frame claims 2 GB. */
    std::string frame = std::string("TIT2") + "\x7f\xff\xff\xf0" + std::string(2, '\0') + "x";
    // The tag's size field uses seven bits per byte, so one byte is enough while the value stays
    // below 128. Here it is 21: an 11-byte frame and 10 bytes of padding. The tag as a whole is
    // well formed; only the frame inside lies about its length.
    std::string tag = std::string("ID3\x03\x00\x00", 6) + std::string(3, '\0') +
                      static_cast<char>(frame.size() + 10) + frame + std::string(10, '\0');
    write_file(path("tag.mp3"), tag + mp3);
    /* Every other frame header from the sixth on damaged. */
    std::string broken = mp3;
    // A match is 0xff followed by a byte with its top three bits set, the sync pattern of an MPEG
    // frame. The first ones stay intact so that the decoder can recognise the stream; clearing the
    // second byte then breaks the matches counted 7, 9, 11 and so on.
    int syncs = 0;
    for (std::size_t i = 0; i + 1 < broken.size(); ++i)
        if (static_cast<unsigned char>(broken[i]) == 0xff &&
            (static_cast<unsigned char>(broken[i + 1]) & 0xe0) == 0xe0 && ++syncs > 5 && syncs % 2)
            broken[i + 1] = '\0';
    write_file(path("broken.mp3"), broken);

    struct {
        const char *in;
        const char *says;
    } cases[] = {
        {"tag.mp3", "qv: tag.mp3: [src/libmpg123/id3.c"},
        {"broken.mp3", "qv: broken.mp3: further messages of the decoder left out\n"},
    };
    for (const auto &c : cases) {
        // --quiet is given on purpose: it must not suppress what the decoder reports. Damage to
        // the input is also no failure, so the status stays 0.
        RunResult r = qv({"eq", c.in, "out.wav", "--quiet"});
        EXPECT_EQ(r.status, 0) << c.in << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        std::istringstream lines(r.err);
        int from_decoder = 0;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.rfind("qv: ", 0), 0u) << c.in << ": " << line;
            // Adds 1 for each line that names the input, leaving out warnings about the output
            // file.
            from_decoder += line.rfind(std::string("qv: ") + c.in + ": ", 0) == 0;
        }
        // The closing line about further messages has the same prefix, so it counts towards the 21
        // as well.
        EXPECT_LE(from_decoder, 21) << r.err;
    }

    /* Started without standard error, qv leaves descriptor 2, which its
     * input then takes, as it is. */
    SF_INFO info{};
    // out.wav is left over from the loop's last case, so this is the audio of broken.mp3.
    // Reordering the cases would break the comparison below.
    std::vector<float> expected = read_audio<float>(path("out.wav"), &info);
    RunResult r = run_program(dir_, "/bin/sh",
                              {"-c", "exec \"$0\" \"$@\" 2>&-", QV_CLI_PATH, "eq", "broken.mp3",
                               "closed.wav", "--quiet"});
    EXPECT_EQ(r.status, 0);
    // Nothing can be read from a closed standard error, so equal audio is the evidence: had qv
    // redirected descriptor 2 regardless, it would have cut off its own input.
    EXPECT_EQ(read_audio<float>(path("closed.wav"), &info), expected);
}

/* ------------------------------------------------------------------------
 * Clipping report and preamp
 * ---------------------------------------------------------------------- */

/* What the library makes of the samples, at `rate` with `gains` (band, dB). */
template <typename Sample>
std::vector<Sample> equalized(std::vector<Sample> s, int channels, int rate,
                              const std::vector<std::pair<int, double>> &gains) {
    // The library's settings belong to the process and not to a handle, so each call sets all of
    // them again and no earlier test can leak in. The checks are non-fatal because a fatal one
    // cannot be used in a function that returns a value.
    EXPECT_EQ(qveq_set_sample_rate(rate), OK);
    EXPECT_EQ(qveq_set_preset("PS_none"), OK);
    for (auto [band, gain] : gains) EXPECT_EQ(qveq_set_gain(band, gain), OK);
    // The filters remember past samples. Without the reset, the end of the previous signal would
    // colour the start of this one and exact comparisons would fail.
    qveq_reset_state();
    // Decided at compile time, because each library call accepts only its own sample type and the
    // other branch would not compile. The length is passed in frames, hence the division by the
    // channels.
    if constexpr (std::is_same_v<Sample, int16_t>)
        qveq_process_s16(s.data(), static_cast<int32_t>(s.size() / channels), channels);
    else
        qveq_process_f32(s.data(), static_cast<int32_t>(s.size() / channels), channels);
    return s;
}

std::string dbfs(double magnitude) {
    char text[32];
    // Must match the tool's own format, sign and single decimal included: a magnitude of 1 gives
    // "+0.0" and 2 gives "+6.0".
    std::snprintf(text, sizeof text, "%+.1f", 20.0 * std::log10(magnitude));
    return text;
}

TEST_F(CliAudioTest, ClippingIsReportedWithCountAndPeak) {
    const std::vector<std::pair<int, double>> boost = {{0, 12.0}};
    // At 0.7 the 16-bit input peaks at 22937, well below full scale, so any sample found at an
    // extreme later was put there by the equalizer.
    std::vector<float> loud = sine(8000, 1, 44100, 0.7f);

    /* 16-bit: the samples the equalizer saturated. */
    std::vector<int16_t> in16 = to_s16(loud);
    write_audio(path("in16.wav"), k_wav16, 1, 44100, in16);
    std::vector<int16_t> out16 = equalized(in16, 1, 44100, boost);
    /* The equalizer saturates at -32767 and 32767 (the preamp also at
     * -32768): a sample moved to either extreme was clipped. */
    int64_t saturated = 0, negative = 0;
    for (std::size_t i = 0; i < out16.size(); ++i) {
        // The comparison with the input leaves out samples that were at the extreme already and
        // did not change.
        bool clipped = (out16[i] >= 32767 || out16[i] <= -32767) && out16[i] != in16[i];
        saturated += clipped;
        negative += clipped && out16[i] < 0;
    }
    // Without clipped negative samples the test could not notice a tool that counts only the
    // positive extreme.
    ASSERT_GT(negative, 0);
    RunResult r = qv({"eq", "in16.wav", "out16.wav", "--gain", "0=12"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "qv: warning: out16.wav: " + std::to_string(saturated) +
                                    " of 8000 samples clipped (peak +0.0 dBFS)"))
        << r.err;

    /* Float: the samples beyond full scale, which the file keeps. */
    write_audio(path("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, loud);
    std::vector<float> outf = equalized(loud, 1, 44100, boost);
    int64_t beyond = 0;
    double peak = 0.0;
    for (float v : outf) {
        // Strictly greater: a sample at exactly full scale is not beyond it.
        beyond += std::fabs(v) > 1.0f;
        peak = std::max(peak, std::fabs(double(v)));
    }
    r = qv({"eq", "inf.wav", "outf.wav", "--gain", "0=12"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "qv: warning: outf.wav: " + std::to_string(beyond) +
                                    " of 8000 samples beyond full scale (peak " + dbfs(peak) +
                                    " dBFS)"))
        << r.err;
    /* The same signal clips as often whichever way it is stored. */
    EXPECT_NEAR(static_cast<double>(saturated), static_cast<double>(beyond), 0.01 * beyond);

    /* Nothing to report for a quiet input, nor for full-scale samples that
     * were there before the equalizer. */
    r = qv({"eq", "in16.wav", "flat.wav"});
    EXPECT_EQ(r.err, "");
}

/* Samples no encoder should be given: LAME ends the process on them, and
 * libvorbis turns huge ones into noise. The lossy outputs get them bounded
 * to full scale (NaN as 0), the float outputs keep them bit for bit, and
 * both are reported. */
TEST_F(CliAudioTest, SamplesBeyondWhatAnEncoderTakesAreBoundedAndReported) {
    const float k_inf = std::numeric_limits<float>::infinity();
    const float k_nan = std::numeric_limits<float>::quiet_NaN();
    // Five values are out of range and two are not numbers, the 5 and the 2 that the messages
    // below must state. A change to this list has to change those counts too.
    const float hostile[] = {1e10f, -1e10f, 1e38f, k_inf, -k_inf, k_nan, -k_nan};
    std::map<int, std::vector<float>> inputs;
    for (int rate : {44100, 48000}) {
        std::vector<float> &in = inputs[rate] = sine(rate / 10, 1, rate);
        // The values land at 1000, 1300 and so on up to 2800, inside both inputs of 4410 and 4800
        // frames, with ordinary samples between them.
        for (std::size_t i = 0; i < std::size(hostile); ++i) in[1000 + 300 * i] = hostile[i];
        write_audio(path("in" + std::to_string(rate) + ".wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1,
                    rate, in);
    }
    struct {
        int rate;
        const char *out;
        bool lossy;
    } cases[] = {
        {44100, "out.mp3", true},  {44100, "out.ogg", true},   {48000, "out.opus", true},
        {44100, "out.wav", false}, {48000, "out.aiff", false}, {44100, "out.caf", false},
    };
    for (const auto &c : cases) {
        const std::vector<float> &in = inputs[c.rate];
        RunResult r = qv({"eq", "in" + std::to_string(c.rate) + ".wav", c.out, "--quiet"});
        // Checked before the status, since a process killed by a signal has no exit status to
        // compare.
        ASSERT_TRUE(r.exited()) << c.out << ": wait status " << r.wait_status << ": " << r.err;
        ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
        std::string of = " of " + std::to_string(in.size()) + " samples ";
        EXPECT_TRUE(contains(r.err, c.out + (": 5" + of) +
                                        (c.lossy ? "clipped" : "beyond full scale") +
                                        " (peak +inf dBFS)"))
            << r.err;
        EXPECT_TRUE(contains(
            r.err, c.out + (": 2" + of) + "are not a number (NaN); " +
                       (c.lossy ? "they are written as 0\n" : "the float output keeps them\n")))
            << r.err;
        SF_INFO info{};
        std::vector<float> out = read_audio<float>(path(c.out), &info);
        ASSERT_FALSE(out.empty()) << c.out;
        if (!c.lossy) {
            ASSERT_EQ(out.size(), in.size()) << c.out;
            // Bytes are compared because NaN never equals itself; this also catches a changed NaN
            // sign or payload.
            EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0)
                << c.out << ": not the samples as the library gave them";
            continue;
        }
        float peak = 0.0f;
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v)) << c.out;
            peak = std::max(peak, std::fabs(v));
        }
        // Lossy decoding can overshoot full scale a little, so the bound is 1.5 and not 1. An
        // encoder fed with values like 1e10 would end far above it.
        EXPECT_LT(peak, 1.5f) << c.out << ": the encoder was given more than full scale";
    }
}

TEST_F(CliAudioTest, ClippingHintFitsThePreamp) {
    /* A square wave overshoots where a sine cannot: --preamp auto does not
     * keep it below full scale, and the hint must not say that it would. */
    std::vector<int16_t> square(44100);
    // The level flips every 220 samples, about 100 full periods per second. 32400 lies just inside
    // the 16-bit range, so the input is not clipped itself but leaves almost no headroom.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 220) % 2 ? 32400 : -32400;
    write_audio(path("in.wav"), k_wav16, 1, 44100, square);
    RunResult r = qv({"eq", "in.wav", "out.wav", "--preset", "PS_dance", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "samples clipped (peak +0.0 dBFS); try --preamp auto\n")) << r.err;
    // The same command with the advice of the first run followed. Since it still clips, the hint
    // has to change instead of repeating itself.
    r = qv({"eq", "in.wav", "out.wav", "--preset", "PS_dance", "--preamp", "auto", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "samples clipped (peak +0.0 dBFS); a lower --preamp prevents it\n"))
        << r.err;
}

TEST_F(CliAudioTest, PreampScalesTheInputBeforeTheEqualizer) {
    const std::vector<std::pair<int, double>> gains = {{2, 6.0}};
    const double scale = std::pow(10.0, -7.5 / 20.0);
    std::vector<float> inf = sine(6000, 2, 48000, 0.9f);
    write_audio(path("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, inf);
    std::vector<float> scaledf = inf;
    // The product is formed in double and rounded to float once. The output is compared for exact
    // equality, so another order of rounding could fail in the last bit.
    for (float &v : scaledf) v = static_cast<float>(v * scale);
    std::vector<int16_t> in16 = noise(12000);
    write_audio(path("in16.wav"), k_wav16, 2, 48000, in16);
    std::vector<int16_t> scaled16 = in16;
    // Rounds to the nearest integer, with ties going to the even one in the default mode.
    // Truncation would differ from the tool by one step on many samples.
    for (int16_t &v : scaled16) v = static_cast<int16_t>(std::nearbyint(v * scale));

    RunResult r = qv({"eq", "inf.wav", "outf.wav", "--gain", "2=6", "--preamp", "-7.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "preamp -7.50 dB\n")) << r.out;
    SF_INFO info{};
    EXPECT_EQ(read_audio<float>(path("outf.wav"), &info), equalized(scaledf, 2, 48000, gains));

    r = qv({"eq", "in16.wav", "out16.wav", "--gain", "2=6", "--preamp", "-7.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_audio<int16_t>(path("out16.wav"), &info), equalized(scaled16, 2, 48000, gains));
}

/* The ends of the range, -96 and 24 dB, are accepted and applied (the
 * values just beyond are refused: the refusal table of test_cli.cpp). */
TEST_F(CliAudioTest, PreampTakesTheEndsOfItsRange) {
    // The level is low so that +24 dB, a factor of about 15.8, only lifts the peak to 0.16 and no
    // clipping comes into play.
    std::vector<float> in = sine(1000, 1, 8000, 0.01f);
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, in);
    for (const char *db : {"24", "-96"}) {
        RunResult r = qv({"eq", "in.wav", "out.wav", "--preamp", db});
        ASSERT_EQ(r.status, 0) << db << ": " << r.err;
        // The sign is always printed: "24" appears as "+24.00 dB", while "-96" brings its own
        // minus.
        EXPECT_EQ(r.out, "in.wav -> out.wav: PS_none, 1000 frames, 1 channel, 8000 Hz, WAV "
                         "(Microsoft), 32 bit float\npreamp " +
                             std::string(db[0] == '-' ? "" : "+") + db + ".00 dB\n")
            << db;
        const double scale = std::pow(10.0, std::atof(db) / 20.0);
        SF_INFO info{};
        std::vector<float> out = read_audio<float>(path("out.wav"), &info);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_NEAR(out[200], in[200] * scale, std::fabs(in[200] * scale) * 1e-5) << db;
    }
}

TEST_F(CliAudioTest, AutoPreampKeepsAFullScaleSineAtThePeakFromClipping) {
    /* The response's peak, on a finer grid than the tool's. */
    ASSERT_EQ(qveq_set_sample_rate(44100), OK);
    ASSERT_EQ(qveq_set_preset("PS_dance"), OK);
    // Starting below every finite value lets the first grid point win, even for a response that is
    // negative throughout.
    double peak_db = -HUGE_VAL, peak_hz = 0.0;
    for (int i = 0; i <= 200000; ++i) {
        // The grid is logarithmic from 20 Hz to half the rate: i = 0 gives 20 Hz, the middle about
        // 664 Hz and the last step 22050 Hz. Low frequencies thus get as many points per octave as
        // high ones.
        double hz = 20.0 * std::pow(22050.0 / 20.0, i / 200000.0);
        double db = qveq_response_db(hz);
        if (db > peak_db) peak_db = db, peak_hz = hz;
    }
    // A preset with hardly any boost would pass the checks below even if the automatic preamp did
    // nothing.
    ASSERT_GT(peak_db, 1.0);

    std::vector<float> in(44100);
    // A full-scale sine at the very frequency of the strongest boost is the hardest single tone
    // for this curve.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * peak_hz * i / 44100.0));
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, in);
    RunResult r = qv({"eq", "in.wav", "out.wav", "--preset", "PS_dance", "--preamp", "auto"});
    ASSERT_EQ(r.status, 0) << r.err;
    double preamp = 0.0;
    std::size_t at = r.out.find("preamp ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Skips the 7 characters of "preamp "; strtod then stops by itself at the space before "dB".
    preamp = std::strtod(r.out.c_str() + at + 7, nullptr);
    // Printing with two decimals can be off by 0.005, which leaves 0.001 for the difference
    // between the two frequency grids.
    EXPECT_NEAR(preamp, -peak_db, 0.006);

    SF_INFO info{};
    std::vector<float> out = read_audio<float>(path("out.wav"), &info);
    float steady = 0.0f; /* the second half, after the filters' onset */
    for (std::size_t i = out.size() / 2; i < out.size(); ++i)
        steady = std::max(steady, std::fabs(out[i]));
    EXPECT_LE(steady, 1.0f);
    // Together with the upper bound this allows a steady peak between 0.99 and 1.0 only, so a
    // preamp that simply turned everything far down would fail.
    EXPECT_GT(steady, 0.99f) << "the preamp is more than the peak needs";
}

/* ------------------------------------------------------------------------
 * Bands the rate leaves inactive
 * ---------------------------------------------------------------------- */

TEST_F(CliAudioTest, InactiveBandsAreNamedAndDrawn) {
    const std::string note = "qv: note: at 8000 Hz the bands at 6200 Hz (+5 dB) and 9600 Hz "
                             "(0 dB) lie at or above half the rate and are inactive\n";
    write_audio(path("in.wav"), k_wav16, 1, 8000, to_s16(sine(800, 1, 8000)));
    RunResult r = qv({"eq", "in.wav", "out.wav", "--preset", "PS_treble_boost"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The note must be all there is: the preset's boost causes no clipping warning for this
    // half-scale input.
    EXPECT_EQ(r.err, note);

    r = qv({"curve", "--preset", "PS_treble_boost", "--rate", "8000", "--svg", "c.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, note);
    std::string svg = read_file(path("c.svg"));
    EXPECT_TRUE(contains(svg, ">Inactive, at or above 4000 Hz:</text>")) << svg;
    EXPECT_TRUE(contains(svg, ">6200 Hz +5 dB \u00b7 9600 Hz 0 dB</text>")) << svg;
    EXPECT_TRUE(contains(svg, "class=\"inactive-marker\""));

    // Half of 44100 is 22050 Hz, above the highest band, so both the note and the drawing's list
    // of inactive bands have to disappear.
    r = qv({"curve", "--preset", "PS_treble_boost", "--rate", "44100", "--svg", "d.svg"});
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(contains(read_file(path("d.svg")), "Inactive"));
}

/* ------------------------------------------------------------------------
 * Encoder options and --quiet
 * ---------------------------------------------------------------------- */

TEST_F(CliAudioTest, QualityAndCompressionReachTheEncoder) {
    // 48000 Hz suits all four encoders, Opus included. Two seconds of audio let the encoded data
    // outweigh the headers when sizes are compared.
    write_audio(path("in.wav"), k_wav16, 2, 48000, to_s16(sine(96000, 2, 48000)));
    // Each call needs its own output name. C++ does not fix the order in which a comparison's two
    // sides are built, and both files have to survive.
    auto size_with = [&](const std::string &out, const char *option, const char *value) {
        RunResult r = qv({"eq", "in.wav", out, option, value});
        EXPECT_EQ(r.status, 0) << r.err;
        return fs::file_size(path(out));
    };
    // Only the order of the sizes is asserted, since exact sizes depend on the encoder libraries.
    EXPECT_LT(size_with("low.ogg", "--quality", "0"), size_with("high.ogg", "--quality", "1"));
    EXPECT_LT(size_with("low.mp3", "--quality", "0"), size_with("high.mp3", "--quality", "1"));
    EXPECT_LT(size_with("low.opus", "--quality", "0"), size_with("high.opus", "--quality", "1"));
    EXPECT_GT(size_with("fast.flac", "--compression", "0"),
              size_with("best.flac", "--compression", "8"));
}

TEST_F(CliAudioTest, QuietLeavesOnlyWarnings) {
    write_audio(path("in.wav"), k_wav16, 1, 8000, to_s16(sine(800, 1, 8000, 0.99f)));
    RunResult r = qv({"eq", "in.wav", "out.wav", "--gain", "0=12", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    /* The warning alone: no note (the bands at 6200 and 9600 Hz are
     * inactive at 8000 Hz), no bar, nothing else. */
    std::string warning = r.err.substr(0, r.err.find(": ", 13) + 2);
    // The search for ": " started at 13, the length of "qv: warning: ", so it found the one after
    // the file name. The cut-out text therefore ends right before the sample count.
    EXPECT_EQ(warning, "qv: warning: out.wav: ") << r.err;
    EXPECT_TRUE(contains(r.err, " samples clipped (peak +0.0 dBFS); try --preamp auto\n")) << r.err;
    // A single newline proves a single line, which also rules out a progress bar or a trailing
    // message.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // The same command without --quiet shows that the note and the report really were held back
    // above, and were not missing for another reason.
    r = qv({"eq", "in.wav", "out.wav", "--gain", "0=12"});
    EXPECT_TRUE(contains(r.err, "qv: note: at 8000 Hz the bands at 6200 Hz")) << r.err;
    EXPECT_EQ(r.out.rfind("in.wav -> out.wav: PS_custom, 800 frames, 1 channel, 8000 Hz", 0), 0u)
        << r.out;
}

/* ------------------------------------------------------------------------
 * Progress bar layout
 * ---------------------------------------------------------------------- */

TEST(ProgressLine, FitsEveryWidthWithoutWrapping) {
    for (int columns = 1; columns <= 200; ++columns) {
        for (bool finishing : {false, true}) {
            // A total of 0 stands for an unknown length, which takes another layout without
            // percentage or bar.
            for (int64_t total : {int64_t(0), int64_t(26460000)}) {
                std::string line =
                    qvtool::Progress::line(columns, 11000000, total, 44100, 3723.0, finishing);
                // One column stays free, since a terminal may wrap once its last column is filled.
                // At a width of 1 the line must therefore be empty.
                EXPECT_LE(static_cast<int>(line.size()), std::max(0, columns - 1)) << columns;
                EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
            }
        }
    }
    // 11025000 of 26460000 frames are 250 of 600 seconds, or 41.67 percent, shown rounded down. Of
    // 8 cells 3.3 are done, so 3 are filled. 250 seconds took 5, so the other 350 need 7 more.
    EXPECT_EQ(qvtool::Progress::line(30, 11025000, 26460000, 44100, 5.0, false),
              "qv: [###-----]  41% 0:07 left");
    EXPECT_EQ(qvtool::Progress::line(30, 26460000, 26460000, 44100, 12.0, true),
              "qv: [########] 100% finishing");
    // At 20 columns the bar no longer fits and is dropped first; percentage and time left remain.
    EXPECT_EQ(qvtool::Progress::line(20, 11025000, 26460000, 44100, 5.0, false),
              "qv:  41% 0:07 left");
    // With no total only the progress so far can be told: 441000 frames at 44100 Hz are 10.0
    // seconds, and 65 seconds of work read 1:05.
    EXPECT_EQ(qvtool::Progress::line(120, 441000, 0, 44100, 65.0, false),
              "qv: 10.0 s of audio, 1:05 so far");
    // Half done after 3600 seconds leaves another 3600, which tests the form with hours. The bar
    // has grown to 50 cells here.
    std::string wide = qvtool::Progress::line(120, 13230000, 26460000, 44100, 3600.0, false);
    EXPECT_TRUE(
        contains(wide, "[" + std::string(25, '#') + std::string(25, '-') + "]  50% 1:00:00 left"))
        << wide;
}

TEST(ProgressLine, AnyFiguresGiveASaneLine) {
    /* Figures from another program (ffmpeg's out_time_us, ffprobe's
     * duration) may be anything: none may overflow (the sanitizer build
     * stops there) or show a share outside 0..100%. */
    const int64_t max = INT64_MAX, min = INT64_MIN;
    const double nan = std::nan("");
    // Besides the extremes there are values that break simple formulas: max / 2 of max overflows
    // if multiplied by 100 first, a time of 1e300 does not fit an integer, and a negative total
    // has to count as unknown.
    struct {
        int64_t done, total;
        double elapsed;
        std::string expected;
    } cases[] = {
        {max, 3000000, 1.0, "100%"},
        {min, 3000000, 1.0, "  0%"},
        {max / 2, max, 1.0, " 50%"},
        {1, max, 1e300, "  0% 999999:59:59 left"},
        {1500000, 3000000, nan, " 50%"},
        {max, 0, 1e300, "9223372036854.8 s of audio, 999999:59:59 so far"},
        {min, 0, -1.0, "0.0 s of audio, 0:00 so far"},
        {max, min, 1.0, "9223372036854.8 s of audio"},
    };
    for (const auto &c : cases) {
        // The rate of 1000000 makes the figures microseconds, so INT64_MAX reads as
        // 9223372036854.8 seconds.
        std::string line = qvtool::Progress::line(120, c.done, c.total, 1000000, c.elapsed, false);
        // Only a part of the line is compared, because some cases fix just the share and leave the
        // estimate open.
        EXPECT_TRUE(contains(line, c.expected)) << c.done << "/" << c.total << ": " << line;
    }
}

} // namespace
