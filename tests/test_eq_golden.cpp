// Golden check of the equalizer: a fixed set of sessions whose outputs were
// recorded (tests/eq_golden.txt) and must come out bit for bit the same on
// every processing kernel, after any change to the engine.
//
// Each session sets a rate and a preset, changes gains and the channel count
// mid-stream, and processes float32 and int16 buffers of deterministic
// content (noise, silence, values around the flush threshold, subnormals,
// huge values, NaN and infinities). Four FNV-1a 64 hashes are kept per
// session, so that a difference can be placed:
//   coeffs    the bit patterns of qveq_coeffs() for every band, after every
//             settings change (depends on the platform's pow and sincos);
//   response  qveq_response_db() at fixed frequencies (sincos, log10 too);
//   f32, s16  every output buffer of that format, with its status, and the
//             filter history after the session (the engine's arithmetic,
//             given the coefficients).
// A coeffs difference alone points at the math library; f32/s16 differences
// with equal coeffs point at the engine.
//
// The content is made with integer arithmetic and exact float operations
// only, so it is the same on every platform. Run with QV_EQ_GOLDEN_RECORD=1
// to rewrite the file from the scalar kernel (only when a change of output is
// intended).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "eq_kernel_param.h"
#include "qveq.h"
#include "qveq_internal.h"

namespace {

using qv::EqKernel;

// ---------------------------------------------------------------------------
// Hashing and content
// ---------------------------------------------------------------------------

class Fnv1a64 {
  public:
    void add(const void *data, std::size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < n; ++i) {
            hash_ ^= p[i];
            hash_ *= 0x100000001b3ull;
        }
    }
    template <class T> void add_value(T v) { add(&v, sizeof v); }
    uint64_t value() const { return hash_; }

  private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

// SplitMix64: a small generator whose sequence is fixed by its definition.
class Generator {
  public:
    explicit Generator(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    // Uniform in [-1, 1) in steps of 2^-23: exact in float.
    float unit() {
        return static_cast<float>(static_cast<int32_t>(next() >> 40) - (1 << 23)) / 8388608.0f;
    }

  private:
    uint64_t state_;
};

enum class Content { noise, quiet, special, loud };

float special_value(Generator &g) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            kInf,
                            -kInf,
                            std::numeric_limits<float>::denorm_min(),
                            -1.0e-40f,
                            1.0e-21f,
                            -3.0e-20f,
                            1.0e30f,
                            -3.0e38f,
                            std::numeric_limits<float>::max(),
                            -0.0f,
                            0.0f};
    return values[g.below(static_cast<int>(sizeof values / sizeof values[0]))];
}

std::vector<float> f32_content(Generator &g, std::size_t n, Content content) {
    std::vector<float> v(n);
    for (float &s : v) {
        switch (content) {
        case Content::noise:
            s = g.unit() * 0.5f;
            break;
        case Content::quiet: // around the flush threshold and in the subnormals
            s = g.unit() * (g.below(2) ? 1.0e-19f : 1.0e-38f);
            break;
        case Content::special:
            s = g.below(16) == 0 ? special_value(g) : g.unit();
            break;
        case Content::loud: // outputs beyond [-1, 1] and beyond int16
            s = g.unit() * 4.0f;
            break;
        }
    }
    return v;
}

std::vector<int16_t> s16_content(Generator &g, std::size_t n, Content content) {
    std::vector<int16_t> v(n);
    for (int16_t &s : v) {
        const int r = static_cast<int>(g.next() >> 48) - 32768; // -32768..32767
        switch (content) {
        case Content::quiet:
            s = static_cast<int16_t>(r / 4096);
            break;
        case Content::special:
        case Content::loud:
            s = static_cast<int16_t>(g.below(4) == 0 ? (g.below(2) ? 32767 : -32768) : r);
            break;
        case Content::noise:
            s = static_cast<int16_t>(r / 2);
            break;
        }
    }
    return v;
}

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------

struct Session {
    const char *name;
    int32_t rate;
    const char *preset;
    int channels;       // at the start
    int later_channels; // after the third buffer
    Content content;
};

// Rates from 8000 to 384000 Hz and one far below audio rates (bands above
// half the rate), every channel count, presets and custom gains.
const Session kSessions[] = {
    {"mono_8000_rock", 8000, "PS_rock", 1, 2, Content::noise},
    {"stereo_44100_pop", 44100, "PS_pop", 2, 2, Content::noise},
    {"three_48000_jazz", 48000, "PS_jazz", 3, 5, Content::special},
    {"four_96000_bass", 96000, "PS_bass_boost", 4, 1, Content::loud},
    {"five_44100_custom", 44100, "PS_custom", 5, 8, Content::quiet},
    {"six_48000_loudness", 48000, "PS_loudness", 6, 6, Content::special},
    {"seven_22050_dance", 22050, "PS_dance", 7, 3, Content::noise},
    {"eight_48000_vocal", 48000, "PS_vocal_boost", 8, 4, Content::loud},
    {"mono_44100_special", 44100, "PS_electronic", 1, 7, Content::special},
    {"stereo_96000_quiet", 96000, "PS_treble_boost", 2, 8, Content::quiet},
    {"eight_8000_special", 8000, "PS_classical", 8, 1, Content::special},
    {"stereo_1000_hiphop", 1000, "PS_hip_hop", 2, 3, Content::noise},
    {"four_384000_speech", 384000, "PS_speech", 4, 2, Content::noise},
    {"stereo_44100_none", 44100, "PS_none", 2, 2, Content::special},
};

// Buffer lengths in frames: short ones inside the kernels' fill and drain,
// and ones crossing the 2048-sample block.
const int32_t kFrames[] = {1, 37, 700, 0, 5000, 3, 1031, 4096};

const double kResponseHz[] = {0.0,     20.0,    100.0,   399.0,    400.0,   620.0,  1000.0,
                              1500.0,  2400.0,  3700.0,  4000.0,   6200.0,  9600.0, 15000.0,
                              22050.0, 23999.0, 48000.0, 100000.0, 192000.0};

struct Hashes {
    Fnv1a64 coeffs, response, f32, s16;
};

void hash_curve(Hashes &h) {
    for (uint32_t band = 0; band < 8; ++band) {
        double c[6];
        h.coeffs.add_value(qveq_coeffs(band, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]));
        h.coeffs.add(c, sizeof c);
    }
    for (double hz : kResponseHz) h.response.add_value(qveq_response_db(hz));
}

void run_buffer(Hashes &h, Generator &g, int32_t frames, int channels, Content content,
                bool as_s16) {
    const std::size_t n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    if (as_s16) {
        std::vector<int16_t> buf = s16_content(g, n, content);
        buf.push_back(0); // a valid pointer for zero frames
        h.s16.add_value(qveq_process_s16(buf.data(), frames, channels));
        h.s16.add(buf.data(), n * sizeof(int16_t));
    } else {
        std::vector<float> buf = f32_content(g, n, content);
        buf.push_back(0.0f);
        h.f32.add_value(qveq_process_f32(buf.data(), frames, channels));
        h.f32.add(buf.data(), n * sizeof(float));
    }
}

Hashes run_session(const Session &s, int index) {
    Hashes h;
    Generator g(0x5eed0000u + static_cast<uint64_t>(index));
    qveq_set_preset("PS_none");
    EXPECT_EQ(qveq_set_sample_rate(s.rate), OK);
    if (std::strcmp(s.preset, "PS_custom") == 0)
        for (int band = 0; band < 8; ++band) qveq_set_gain(band, -11.5 + 3.25 * band);
    EXPECT_EQ(qveq_set_preset(s.preset), OK);
    hash_curve(h);
    int channels = s.channels;
    int call = 0;
    for (int32_t frames : kFrames) {
        if (call == 3) channels = s.later_channels;
        if (call == 2 || call == 5) { // gain changes mid-stream, one of them clamped
            qveq_set_gain(call % 8, call == 2 ? 7.375 : -30.0);
            hash_curve(h);
        }
        run_buffer(h, g, frames, channels, s.content, (call + index) % 2 == 1);
        ++call;
    }
    qv::EqHistory history;
    qv::eq_get_history(&history);
    h.f32.add(&history, sizeof history);
    return h;
}

// ---------------------------------------------------------------------------
// The recorded hashes
// ---------------------------------------------------------------------------

using Table = std::map<std::string, uint64_t>; // "session what" -> hash

Table hashes_of(EqKernel kernel) {
    EXPECT_TRUE(qv::eq_use_kernel(kernel));
    Table t;
    int index = 0;
    for (const Session &s : kSessions) {
        const Hashes h = run_session(s, index++);
        const std::string name = s.name;
        t[name + " coeffs"] = h.coeffs.value();
        t[name + " response"] = h.response.value();
        t[name + " f32"] = h.f32.value();
        t[name + " s16"] = h.s16.value();
    }
    qv::eq_use_kernel(EqKernel::automatic);
    return t;
}

std::string format_table(const Table &t) {
    std::string text;
    char line[128];
    for (const auto &[key, hash] : t) {
        std::snprintf(line, sizeof line, "%s %016llx\n", key.c_str(),
                      static_cast<unsigned long long>(hash));
        text += line;
    }
    return text;
}

Table read_table(const char *path) {
    Table t;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string session, what, hex;
        fields >> session >> what >> hex;
        t[session + " " + what] = std::strtoull(hex.c_str(), nullptr, 16);
    }
    return t;
}

constexpr const char *kHeader =
    "# Equalizer golden hashes (tests/test_eq_golden.cpp): session, what, FNV-1a 64.\n"
    "# Recorded on x86-64 with glibc's libm.\n";

class EqGolden : public ::testing::TestWithParam<EqKernel> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(eqtest::supported_as_expected(GetParam()));
        if (!qv::eq_kernel_supported(GetParam())) GTEST_SKIP() << "kernel not available here";
    }
};

TEST_P(EqGolden, OutputsMatchTheRecordedHashes) {
    const Table got = hashes_of(GetParam());
    if (std::getenv("QV_EQ_GOLDEN_RECORD") != nullptr && GetParam() == EqKernel::scalar) {
        std::ofstream(QV_EQ_GOLDEN_FILE) << kHeader << format_table(got);
        GTEST_SKIP() << "recorded " << QV_EQ_GOLDEN_FILE;
    }
    const Table want = read_table(QV_EQ_GOLDEN_FILE);
    ASSERT_EQ(want.size(), got.size()) << "cannot read " << QV_EQ_GOLDEN_FILE;
    for (const auto &[key, hash] : want) {
        const auto it = got.find(key);
        ASSERT_NE(it, got.end()) << key << " is not computed";
        EXPECT_EQ(it->second, hash) << key << " differs";
    }
    if (HasFailure()) ADD_FAILURE() << "computed here:\n" << format_table(got);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EqGolden,
                         ::testing::Values(EqKernel::scalar, EqKernel::sse2, EqKernel::avx2,
                                           EqKernel::neon),
                         eqtest::kernel_test_name);

// The coefficients alone over a wide sweep: 17 rates from 1 to 384000 Hz and
// every gain from -24 to 24 dB in 0.1 dB steps on all eight bands, as one
// hash recorded on x86-64. Nothing here is processed: the values come from
// the band design and the platform's pow and sincos alone, so this says how
// far two math libraries agree. glibc 2.36 gives the same bits on x86-64 (on
// its FMA code path and on the plain one) and on aarch64. The responses are
// left out: log10 differs by an ulp or two between glibc's x86-64 code paths
// (README, "What is exact, and where").
constexpr uint64_t kSweepCoeffs = 0xf4d1ebdaaf8ebe87ull;

TEST(EqGoldenCurve, CoefficientSweepMatchesTheRecordedHash) {
    const int32_t rates[] = {1,     7,     100,   4000,  8000,   11025,  16000,  22050, 32000,
                             44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    Fnv1a64 coeffs;
    for (int32_t rate : rates) {
        ASSERT_EQ(qveq_set_sample_rate(rate), QV_OK);
        for (int tenths = -240; tenths <= 240; ++tenths) {
            for (int band = 0; band < 8; ++band) qveq_set_gain(band, tenths / 10.0);
            for (uint32_t band = 0; band < 8; ++band) {
                double c[6];
                ASSERT_EQ(qveq_coeffs(band, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]), QV_OK);
                coeffs.add(c, sizeof c);
            }
        }
    }
    qveq_set_preset("PS_none");
    EXPECT_EQ(coeffs.value(), kSweepCoeffs) << std::hex << "computed here: 0x" << coeffs.value();
}

} // namespace
