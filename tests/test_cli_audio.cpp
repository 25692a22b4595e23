/*
 * test_cli_audio.cpp - what qv writes: output types and encodings, tags and
 * channel layouts, reports on standard error (clipping, truncated input,
 * inactive bands), the preamp and the option checks.
 *
 * Inputs are made with libsndfile here (MP3 and Opus included), so the tests
 * need no outside tool; outputs are read back through libsndfile.
 */
#include "cli_support.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace qvtest;

namespace {

/* A 440 Hz sine at -6 dBFS, the same on every channel. */
std::vector<float> sine(std::size_t frames, int channels, int rate, float amplitude = 0.5f) {
    std::vector<float> s(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] =
                amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * i / rate));
    return s;
}

std::vector<int16_t> to_s16(const std::vector<float> &f) {
    std::vector<int16_t> s(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) s[i] = static_cast<int16_t>(std::lrint(f[i] * 32767.0f));
    return s;
}

using CliAudioTest = CliAudioFixture;

/* ------------------------------------------------------------------------
 * Output type and encoding
 * ---------------------------------------------------------------------- */

struct TypeCase {
    const char *name;
    int in_format;
    int rate;
    const char *out;
    const char *type; /* --type, or "" */
    int expected;     /* the output's format */
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

class CliTypeTest : public CliAudioFixture, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(CliTypeTest, OutputTypeFollowsExtensionOrType) {
    const TypeCase &c = GetParam();
    make_audio(path("in"), c.in_format, 2, c.rate, sine(c.rate / 2, 2, c.rate));
    std::vector<std::string> args = {"eq", "in", c.out, "--preset", "PS_rock"};
    if (*c.type) args.insert(args.end(), {"--type", c.type});
    RunResult r = qv(args);
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    std::vector<float> got = load_audio<float>(path(c.out), &info);
    EXPECT_EQ(info.format, c.expected) << std::hex << info.format;
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, c.rate);
    EXPECT_GE(info.frames, c.rate / 2 - 2048) << "lossy codecs may trim their padding";
}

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

TEST_F(CliAudioTest, UnknownOrMissingTypeIsAnErrorWithoutOutput) {
    make_audio(path("in.wav"), k_wav16, 1, 22050, to_s16(sine(2205, 1, 22050)));
    struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"eq", "in.wav", "out.txt"}, "unknown file name extension .txt"},
        {{"eq", "in.wav", "out"}, "no file name extension"},
        {{"eq", "in.wav", "out.wav", "--type", "wma"}, "--type wma: unknown output type"},
        {{"tone", "t.mp4"}, "unknown file name extension .mp4"},
        {{"eq", "in.wav", "out.opus"}, "Opus only supports sample rates"},
        {{"tone", "t.mp3", "--channels", "6"}, "cannot hold MPEG Layer III samples"},
    };
    for (const auto &c : cases) {
        RunResult r = qv(c.args);
        EXPECT_EQ(r.status, 1) << c.args[2];
        EXPECT_TRUE(contains(r.err, c.error)) << r.err;
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"in.wav"}) << c.args[2];
    }
}

TEST_F(CliAudioTest, ToneTakesTheTypeToo) {
    RunResult r = qv({"tone", "t", "--type", "flac", "--seconds", "0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    load_audio<float>(path("t"), &info);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

TEST_F(CliAudioTest, HelpListsTheOutputTypes) {
    RunResult r = qv({"eq", "--help"});
    ASSERT_EQ(r.status, 0);
    for (const char *line : {"  mp3     .mp3", "  opus    .opus", "  aiff    .aiff .aif .aifc"})
        EXPECT_TRUE(contains(r.out, line)) << line;
}

} // namespace
