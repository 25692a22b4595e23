// Parametric bands and headroom: qveq_set_band and its band types, the layout
// a preset restores, the preamp, the peak search and the automatic preamp,
// and the response queries over them.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "eq_model.h"
#include "qv_common.h"
#include "qveq.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class EqParametric : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(qveq_set_sample_rate(48000), OK);
        ASSERT_EQ(qveq_set_preset("PS_none"), OK);
        qv_clear_warnings();
    }
    void TearDown() override {
        qveq_set_preset("PS_none");
        qveq_set_sample_rate(44100);
        qv_clear_warnings();
    }
};

struct Coeffs {
    double b0, b1, b2, a0, a1, a2;
};

Coeffs coeffs(int band) {
    Coeffs c{};
    EXPECT_EQ(qveq_coeffs(static_cast<uint32_t>(band), &c.b0, &c.b1, &c.b2, &c.a0, &c.a1, &c.a2),
              OK);
    return c;
}

bool same(const Coeffs &c, const eqmodel::Biquad &m) { return std::memcmp(&c, &m, sizeof c) == 0; }

const char *type_name(int type) {
    static const char *const kNames[] = {"peaking", "low shelf", "high shelf", "low pass",
                                         "high pass"};
    return type >= 0 && type < 5 ? kNames[type] : "?";
}

// The analog prototype of each cookbook filter, |H(j W)| in dB at
// W = tan(w/2) / tan(w0/2): what the bilinear transform with the cookbook's
// prewarping gives at w. Written from the transfer functions, not from the
// digital coefficients.
double prototype_db(int type, double f0, double q, double gain_db, double fs, double f) {
    using C = std::complex<long double>;
    const long double w = 2.0L * kPi * f / fs, w0 = 2.0L * kPi * f0 / fs;
    const C s(0.0L, std::tan(w / 2.0L) / std::tan(w0 / 2.0L));
    const long double A = std::pow(10.0L, gain_db / 40.0L), sq = std::sqrt(A);
    const C one(1.0L, 0.0L);
    C h;
    switch (type) {
    case QVEQ_BAND_PEAKING:
        h = (s * s + s * (A / q) + one) / (s * s + s / (A * q) + one);
        break;
    case QVEQ_BAND_LOW_SHELF:
        h = A * (s * s + s * (sq / q) + A) / (A * s * s + s * (sq / q) + one);
        break;
    case QVEQ_BAND_HIGH_SHELF:
        h = A * (A * s * s + s * (sq / q) + one) / (s * s + s * (sq / q) + A);
        break;
    case QVEQ_BAND_LOW_PASS:
        h = one / (s * s + s / static_cast<long double>(q) + one);
        break;
    default:
        h = s * s / (s * s + s / static_cast<long double>(q) + one);
        break;
    }
    return static_cast<double>(20.0L * std::log10(std::abs(h)));
}

// ---------------------------------------------------------------------------
// Band settings
// ---------------------------------------------------------------------------

TEST_F(EqParametric, SetBandStoresTheSettingAndEngages) {
    ASSERT_EQ(qveq_set_band(2, QVEQ_BAND_HIGH_SHELF, 8000.0, 0.71, 30.0), OK);
    EXPECT_EQ(qveq_band_type(2), QVEQ_BAND_HIGH_SHELF);
    EXPECT_EQ(qveq_band_center_hz(2), 8000.0);
    EXPECT_EQ(qveq_band_q(2), 0.71);
    EXPECT_EQ(qveq_get_gain(2), 24.0);
    EXPECT_EQ(qveq_is_bypassed(), 0);
    EXPECT_STREQ(qveq_last_error(), "OK");
    ASSERT_EQ(qv_warning_count(), 1);
    EXPECT_STREQ(qv_warning(0), "gain clamp band2 30.000 -> [-24,24]");
    // A gain change keeps the band's type, frequency and Q.
    ASSERT_EQ(qveq_set_gain(2, -3.0), OK);
    EXPECT_EQ(qveq_band_type(2), QVEQ_BAND_HIGH_SHELF);
    EXPECT_EQ(qveq_band_center_hz(2), 8000.0);
    EXPECT_EQ(qveq_band_q(2), 0.71);
    // The other bands are still the default layout's.
    for (int b : {0, 1, 3, 7}) {
        EXPECT_EQ(qveq_band_type(b), QVEQ_BAND_PEAKING);
        EXPECT_EQ(qveq_band_center_hz(b), eqmodel::kCenters[b]);
        EXPECT_EQ(qveq_band_q(b), 0.8);
    }
}

// Every preset, PS_none and PS_custom included, restores the default layout
// and the 0 dB preamp, and turns the automatic preamp off.
TEST_F(EqParametric, PresetsRestoreTheDefaultLayout) {
    for (const char *preset : {"PS_rock", "PS_custom", "PS_none"}) {
        SCOPED_TRACE(preset);
        ASSERT_EQ(qveq_set_band(0, QVEQ_BAND_LOW_SHELF, 80.0, 0.7, 6.0), OK);
        ASSERT_EQ(qveq_set_band(7, QVEQ_BAND_LOW_PASS, 15000.0, 2.0, 0.0), OK);
        qveq_set_auto_preamp(1);
        ASSERT_NE(qveq_preamp_db(), 0.0);
        double before[8];
        for (int b = 0; b < 8; ++b) before[b] = qveq_get_gain(b);
        ASSERT_EQ(qveq_set_preset(preset), OK);
        const int index = eqmodel::preset_index(preset);
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(qveq_band_type(b), QVEQ_BAND_PEAKING) << b;
            EXPECT_EQ(qveq_band_center_hz(b), eqmodel::kCenters[b]) << b;
            EXPECT_EQ(qveq_band_q(b), 0.8) << b;
            const double want =
                index == eqmodel::kPresetCustom ? before[b] : eqmodel::kPresetGains[index][b];
            EXPECT_EQ(qveq_get_gain(b), want) << b;
            EXPECT_TRUE(same(coeffs(b), eqmodel::design(b, want, 48000.0))) << b;
        }
        EXPECT_EQ(qveq_preamp_db(), 0.0);
        EXPECT_EQ(qveq_auto_preamp(), 0);
    }
}

// A peaking band set at its default frequency with Q 0.8 is the default
// band, bit for bit, at every gain and rate.
TEST_F(EqParametric, DefaultPeakingBandIsTheDescribedBand) {
    for (int32_t rate : {8000, 19201, 44100, 48000, 384000})
        for (int b = 0; b < 8; ++b)
            for (double gain : {-24.0, -3.7, 0.0, 6.0, 24.0}) {
                ASSERT_EQ(qveq_set_sample_rate(rate), OK);
                ASSERT_EQ(qveq_set_gain(b, gain), OK);
                const Coeffs described = coeffs(b);
                ASSERT_EQ(qveq_set_band(b, QVEQ_BAND_PEAKING, eqmodel::kCenters[b], 0.8, gain), OK);
                const Coeffs set = coeffs(b);
                EXPECT_EQ(std::memcmp(&described, &set, sizeof set), 0)
                    << "band " << b << ", " << gain << " dB, " << rate << " Hz";
            }
}

// ---------------------------------------------------------------------------
// Design and response
// ---------------------------------------------------------------------------

// qveq_coeffs gives the model's coefficients bit for bit; the response
// agrees with the analog prototypes (an independent route) within 1e-6 dB.
TEST_F(EqParametric, EveryTypeMatchesTheModelAndThePrototype) {
    struct Setting {
        int type;
        double freq, q, gain;
    };
    const Setting settings[] = {
        {QVEQ_BAND_PEAKING, 105.0, 0.7, -3.2},     {QVEQ_BAND_PEAKING, 3000.0, 40.0, 12.0},
        {QVEQ_BAND_LOW_SHELF, 80.0, 0.7, 6.0},     {QVEQ_BAND_LOW_SHELF, 250.0, 2.0, -9.0},
        {QVEQ_BAND_HIGH_SHELF, 8000.0, 0.71, 4.0}, {QVEQ_BAND_HIGH_SHELF, 2000.0, 0.1, -24.0},
        {QVEQ_BAND_LOW_PASS, 12000.0, 0.707, 9.0}, {QVEQ_BAND_LOW_PASS, 300.0, 5.0, 0.0},
        {QVEQ_BAND_HIGH_PASS, 30.0, 0.5, -9.0},    {QVEQ_BAND_HIGH_PASS, 5000.0, 1.0, 0.0}};
    const double probes[] = {10.0, 20.0, 50.0, 100.0, 440.0, 1000.0, 4000.0, 10000.0, 19000.0};
    for (int32_t rate : {44100, 48000, 96000})
        for (const Setting &s : settings) {
            SCOPED_TRACE(std::string(type_name(s.type)) + " " + std::to_string(s.freq) + " Hz Q " +
                         std::to_string(s.q) + " " + std::to_string(s.gain) + " dB at " +
                         std::to_string(rate));
            ASSERT_EQ(qveq_set_preset("PS_custom"), OK);
            ASSERT_EQ(qveq_set_sample_rate(rate), OK);
            ASSERT_EQ(qveq_set_band(4, s.type, s.freq, s.q, s.gain), OK);
            eqmodel::Band band{s.type, s.freq, s.q, s.gain};
            EXPECT_TRUE(same(coeffs(4), eqmodel::design(band, rate)));
            eqmodel::Band bands[8];
            for (int b = 0; b < 8; ++b) bands[b] = eqmodel::default_band(b);
            bands[4] = band;
            for (double f : probes) {
                const double got = qveq_response_db(f);
                EXPECT_EQ(got, eqmodel::response_db(bands, rate, 1.0, f)) << f << " Hz";
                const double want = prototype_db(s.type, s.freq, s.q, s.gain, rate, f);
                if (want > -150.0) {
                    EXPECT_NEAR(got, want, 1e-6) << f << " Hz";
                }
            }
        }
}

// At or above half the rate, and within 1e-6 rad of either end, a band is
// its limit: pass-through, silence, or its gain (A^2) flat.
TEST_F(EqParametric, BandsAtTheEndsActAsTheirLimits) {
    const double A2 = std::pow(std::pow(10.0, 6.0 / 40.0), 2.0);
    struct End {
        double freq;
        bool nyquist;
    };
    const double fs = 48000.0;
    const End ends[] = {{24000.0, true},
                        {1e300, true},
                        {24000.0 - 0.5e-6 * fs / (2 * kPi), true},
                        {0.5e-6 * fs / (2 * kPi), false},
                        {std::numeric_limits<double>::denorm_min(), false}};
    for (const End &e : ends)
        for (int type = 0; type < 5; ++type) {
            ASSERT_EQ(qveq_set_band(1, type, e.freq, 0.7, 6.0), OK);
            const bool shelf_gain =
                e.nyquist ? type == QVEQ_BAND_LOW_SHELF : type == QVEQ_BAND_HIGH_SHELF;
            const bool silent =
                e.nyquist ? type == QVEQ_BAND_HIGH_PASS : type == QVEQ_BAND_LOW_PASS;
            const double b0 = silent ? 0.0 : shelf_gain ? A2 : 1.0;
            const Coeffs c = coeffs(1);
            EXPECT_NEAR(c.b0, b0, 1e-12) << type_name(type) << " at " << e.freq;
            EXPECT_EQ(c.b1, 0.0);
            EXPECT_EQ(c.b2, 0.0);
            EXPECT_EQ(c.a0, 1.0);
            EXPECT_EQ(c.a1, 0.0);
            EXPECT_EQ(c.a2, 0.0);
        }
}

// The poles of z^2 + a1 z + a2 (normalized) lie inside the unit circle.
bool stable(const Coeffs &c) {
    const long double a1 = c.a1 / c.a0, a2 = c.a2 / c.a0;
    const long double disc = a1 * a1 - 4.0L * a2;
    if (disc < 0.0L) return a2 < 1.0L; // complex pair, |p|^2 = a2
    const long double r = std::sqrt(disc);
    return std::fabs((-a1 + r) / 2.0L) < 1.0L && std::fabs((-a1 - r) / 2.0L) < 1.0L;
}

// Every accepted setting designs a stable band at every rate: types, Q and
// gains at their limits, frequencies from far below to far above the audio
// band and right next to both ends, rates from 1 Hz up.
TEST_F(EqParametric, EveryAcceptedSettingIsStable) {
    std::mt19937 rng(21);
    std::vector<int32_t> rates = {1,     2,     3,     7,     100,    8000,
                                  22050, 44100, 48000, 96000, 192000, 384000};
    for (int i = 0; i < 8; ++i)
        rates.push_back(std::uniform_int_distribution<int32_t>(1, 384000)(rng));
    const double qs[] = {0.1, 0.5, 0.7071, 1.0, 4.0, 40.0};
    const double gains[] = {-24.0, -6.0, 0.0, 6.0, 24.0};
    long checked = 0;
    for (int32_t rate : rates) {
        ASSERT_EQ(qveq_set_sample_rate(rate), OK);
        const double fs = rate;
        std::vector<double> freqs;
        for (double f = 1e-3; f < 1e6; f *= 1.9) freqs.push_back(f);
        for (double edge : {1e-6, 1e-5, 1e-4})
            for (double k : {0.999, 1.0, 1.001}) {
                freqs.push_back(edge * k * fs / (2 * kPi));
                freqs.push_back(fs / 2 - edge * k * fs / (2 * kPi));
            }
        for (double f : freqs)
            for (int type = 0; type < 5; ++type)
                for (double q : qs)
                    for (double g : gains) {
                        if (!(f > 0.0)) continue;
                        ASSERT_EQ(qveq_set_band(5, type, f, q, g), OK);
                        const Coeffs c = coeffs(5);
                        ASSERT_TRUE(stable(c))
                            << type_name(type) << " " << f << " Hz Q " << q << " " << g << " dB at "
                            << rate << " Hz: a0 " << c.a0 << " a1 " << c.a1 << " a2 " << c.a2;
                        ++checked;
                    }
    }
    EXPECT_GT(checked, 0);
}

// A bass boost that works: the low shelf of the example.
TEST_F(EqParametric, LowShelfBassBoostWithAutomaticPreamp) {
    ASSERT_EQ(qveq_set_band(0, QVEQ_BAND_LOW_SHELF, 80.0, 0.7, 6.0), OK);
    const double at20 = qveq_response_db(20.0), at1k = qveq_response_db(1000.0);
    EXPECT_GE(at20, 5.9);
    EXPECT_LE(at20, 6.0);
    EXPECT_LE(std::fabs(at1k), 0.2);
    const double peak = qveq_peak_gain_db();
    EXPECT_GE(peak, at20);
    EXPECT_LT(peak, 6.1);
    qveq_set_auto_preamp(1);
    EXPECT_EQ(qveq_auto_preamp(), 1);
    EXPECT_EQ(qveq_preamp_db(), -peak);
    EXPECT_NEAR(qveq_response_db(20.0), at20 - peak, 1e-9);
    // A full-scale 40 Hz sine, two seconds of it, stays within full scale.
    std::vector<float> buf(96000);
    for (std::size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<float>(std::sin(2.0 * kPi * 40.0 * static_cast<double>(i) / 48000.0));
    ASSERT_EQ(qveq_process_f32(buf.data(), static_cast<int32_t>(buf.size()), 1), OK);
    float top = 0.0f;
    for (float x : buf) top = std::max(top, std::fabs(x));
    EXPECT_LE(top, 1.0f);
    EXPECT_GT(top, 0.95f); // and it is not much quieter either
}

// ---------------------------------------------------------------------------
// Headroom
// ---------------------------------------------------------------------------

TEST_F(EqParametric, PreampSettingsAndTheResponse) {
    ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
    const double before = qveq_response_db(1000.0);
    ASSERT_EQ(qveq_set_preamp_db(-6.5), OK);
    EXPECT_EQ(qveq_preamp_db(), -6.5);
    EXPECT_NEAR(qveq_response_db(1000.0), before - 6.5, 1e-9);
    EXPECT_EQ(qveq_is_bypassed(), 0);
    // Bypassed, the preamp does not apply, and setting one does not engage.
    ASSERT_EQ(qveq_set_preset("PS_none"), OK);
    ASSERT_EQ(qveq_set_preamp_db(-12.0), OK);
    EXPECT_EQ(qveq_is_bypassed(), 1);
    EXPECT_EQ(qveq_response_db(1000.0), 0.0);
    float buf[4] = {0.5f, -0.25f, 1.0f, 0.0f};
    ASSERT_EQ(qveq_process_f32(buf, 4, 1), OK);
    EXPECT_EQ(buf[0], 0.5f);
    EXPECT_EQ(buf[2], 1.0f);
    // Clamped with a warning; NaN refused.
    qv_clear_warnings();
    ASSERT_EQ(qveq_set_preamp_db(-100.0), OK);
    EXPECT_EQ(qveq_preamp_db(), -96.0);
    ASSERT_EQ(qv_warning_count(), 1);
    EXPECT_STREQ(qv_warning(0), "preamp clamp -100.000 -> [-96,24]");
    EXPECT_EQ(qveq_set_preamp_db(kNaN), ERR_INVALID_ARG);
    EXPECT_STREQ(qveq_last_error(), "ERR_INVALID_ARG");
    EXPECT_EQ(qveq_preamp_db(), -96.0);
}

// The automatic preamp follows every change of a band or the rate, as the
// model's does, and a manual preamp or a preset turns it off.
TEST_F(EqParametric, AutomaticPreampFollowsTheBands) {
    eqmodel::Equalizer model;
    model.set_sample_rate(48000);
    ASSERT_EQ(qveq_set_preset("PS_bass_boost"), OK);
    model.set_preset(eqmodel::preset_index("PS_bass_boost"));
    EXPECT_EQ(qveq_peak_gain_db(), model.peak_gain_db());
    qveq_set_auto_preamp(1);
    model.set_auto_preamp(true);
    EXPECT_EQ(qveq_preamp_db(), model.preamp_db());
    EXPECT_LT(qveq_preamp_db(), -5.0);
    ASSERT_EQ(qveq_set_band(3, QVEQ_BAND_PEAKING, 2500.0, 4.0, 12.0), OK);
    model.set_band(3, QVEQ_BAND_PEAKING, 2500.0, 4.0, 12.0);
    EXPECT_EQ(qveq_preamp_db(), model.preamp_db());
    ASSERT_EQ(qveq_set_gain(3, 2.0), OK);
    model.set_gain(3, 2.0);
    EXPECT_EQ(qveq_preamp_db(), model.preamp_db());
    ASSERT_EQ(qveq_set_sample_rate(8000), OK);
    model.set_sample_rate(8000);
    EXPECT_EQ(qveq_preamp_db(), model.preamp_db());
    // Cuts only: the response tends to 0 dB at the ends of the search, so the
    // preamp is 0 to within rounding.
    ASSERT_EQ(qveq_set_preset("PS_none"), OK);
    model.set_preset(eqmodel::kPresetNone);
    qveq_set_auto_preamp(1);
    model.set_auto_preamp(true);
    ASSERT_EQ(qveq_set_gain(2, -9.0), OK);
    model.set_gain(2, -9.0);
    EXPECT_EQ(qveq_preamp_db(), model.preamp_db());
    EXPECT_NEAR(qveq_preamp_db(), 0.0, 1e-9);
    EXPECT_LE(qveq_preamp_db(), 0.0);
    // Beyond -96 dB of boost the preamp stops at -96.
    for (int b = 0; b < 8; ++b)
        ASSERT_EQ(qveq_set_band(b, QVEQ_BAND_PEAKING, 1000.0, 40.0, 24.0), OK);
    EXPECT_GT(qveq_peak_gain_db(), 96.0);
    EXPECT_EQ(qveq_preamp_db(), -96.0);
    ASSERT_EQ(qveq_set_preamp_db(-3.0), OK);
    EXPECT_EQ(qveq_auto_preamp(), 0);
    ASSERT_EQ(qveq_set_gain(0, 0.0), OK);
    EXPECT_EQ(qveq_preamp_db(), -3.0);
    qveq_set_auto_preamp(1);
    qveq_set_auto_preamp(0);
    EXPECT_LT(qveq_preamp_db(), -90.0) << "turning it off leaves the preamp where it is";
}

// Processing with a parametric layout and a preamp gives the model's output
// bit for bit, in both formats, across settings changes that keep the
// history.
TEST_F(EqParametric, ProcessingMatchesTheModel) {
    eqmodel::Equalizer model;
    model.set_sample_rate(48000);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    struct Step {
        int band, type;
        double freq, q, gain, preamp;
    };
    const Step steps[] = {{0, QVEQ_BAND_LOW_SHELF, 80.0, 0.7, 6.0, -6.0},
                          {7, QVEQ_BAND_HIGH_PASS, 30.0, 0.5, 0.0, -6.0},
                          {3, QVEQ_BAND_PEAKING, 3000.0, 9.0, -12.0, 3.0},
                          {5, QVEQ_BAND_LOW_PASS, 9000.0, 0.7, 0.0, 0.0},
                          {6, QVEQ_BAND_HIGH_SHELF, 6000.0, 1.2, -4.0, -0.5}};
    for (const Step &s : steps) {
        ASSERT_EQ(qveq_set_band(s.band, s.type, s.freq, s.q, s.gain), OK);
        model.set_band(s.band, s.type, s.freq, s.q, s.gain);
        ASSERT_EQ(qveq_set_preamp_db(s.preamp), OK);
        model.set_preamp_db(s.preamp);
        for (int channels : {1, 2, 5}) {
            std::vector<float> f32(static_cast<std::size_t>(600) * channels);
            for (float &x : f32) x = audio(rng);
            std::vector<float> want = f32;
            ASSERT_EQ(qveq_process_f32(f32.data(), 600, channels), OK);
            model.process_f32(want.data(), 600, channels);
            ASSERT_EQ(std::memcmp(f32.data(), want.data(), f32.size() * sizeof(float)), 0)
                << "band " << s.band << ", " << channels << " channels";
            std::vector<int16_t> s16(static_cast<std::size_t>(300) * channels);
            for (int16_t &x : s16) x = static_cast<int16_t>(audio(rng) * 32767.0f);
            std::vector<int16_t> want16 = s16;
            ASSERT_EQ(qveq_process_s16(s16.data(), 300, channels), OK);
            model.process_s16(want16.data(), 300, channels);
            ASSERT_EQ(std::memcmp(s16.data(), want16.data(), s16.size() * sizeof(int16_t)), 0)
                << "band " << s.band << ", " << channels << " channels";
        }
    }
}

// ---------------------------------------------------------------------------
// The curve in one call
// ---------------------------------------------------------------------------

TEST_F(EqParametric, ResponseArrayEqualsOneCallPerFrequency) {
    std::vector<double> freqs = {0.0,     -0.0,  20.0, 80.0, 1000.0, 23999.0,
                                 48000.0, 1e308, kNaN, kInf, -1.0};
    for (double f = 20.0; f < 24000.0; f *= 1.05) freqs.push_back(f);
    const int32_t n = static_cast<int32_t>(freqs.size());
    for (bool engaged : {false, true}) {
        if (engaged) {
            ASSERT_EQ(qveq_set_band(0, QVEQ_BAND_LOW_SHELF, 80.0, 0.7, 6.0), OK);
            ASSERT_EQ(qveq_set_band(6, QVEQ_BAND_LOW_PASS, 12000.0, 0.7, 0.0), OK);
            ASSERT_EQ(qveq_set_preamp_db(-4.0), OK);
        }
        std::vector<double> db(freqs.size(), -7.0);
        ASSERT_EQ(qveq_response_db_array(freqs.data(), db.data(), n), OK);
        EXPECT_STREQ(qveq_last_error(), "OK");
        for (int32_t i = 0; i < n; ++i) {
            const double one = qveq_response_db(freqs[i]);
            EXPECT_EQ(std::memcmp(&db[i], &one, sizeof one), 0) << freqs[i] << " Hz";
        }
        // In place: the frequencies are overwritten by their answers.
        std::vector<double> inplace = freqs;
        ASSERT_EQ(qveq_response_db_array(inplace.data(), inplace.data(), n), OK);
        EXPECT_EQ(std::memcmp(inplace.data(), db.data(), db.size() * sizeof(double)), 0);
    }
    double untouched = -7.0;
    EXPECT_EQ(qveq_response_db_array(freqs.data(), &untouched, 0), OK);
    EXPECT_EQ(untouched, -7.0);
}

} // namespace
