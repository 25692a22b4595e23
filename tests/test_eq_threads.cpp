// The equalizer under threads: an audio thread processes about 10 s of
// stereo audio (48 kHz) in random call sizes while two other threads change
// gains, presets, bands, rates, the preamp, bypass and transitions, and query
// responses, gains and their own last-error texts, at random. Every processed
// buffer must equal the test model's output for the settings record that
// call ran with (qv::eq_last_snapshot), and each thread must read its own
// last-error text. Run under ThreadSanitizer by `make tsan`, where no race
// may be reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eq_model.h"
#include "qv_common.h"
#include "qveq.h"
#include "qveq_internal.h"

namespace {

constexpr int kChannels = 2;
constexpr int kFrames = 48000 * 10;

// The model's view of a record.
eqmodel::Settings settings_of(const qv::EqSnapshot &s) {
    eqmodel::Settings m;
    m.fs = s.sample_rate_hz;
    m.engaged = s.engaged;
    for (int b = 0; b < eqmodel::kBands; ++b)
        m.bands[b] = {s.type[b], s.freq_hz[b], s.q[b], s.gain_db[b]};
    m.preamp_db = s.preamp_db;
    m.transition_ms = s.transition_ms;
    return m;
}

// Random settings calls and queries until `stop`; every failure it provokes
// must show in its own last-error text, whatever the other threads do.
void change_settings(uint32_t seed, const std::atomic<bool> &stop, std::atomic<int> &wrong_texts) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    while (!stop.load(std::memory_order_relaxed)) {
        switch (pick(10)) {
        case 0:
            qveq_set_preset(qveq_preset_name(pick(16)));
            break;
        case 1:
        case 2:
            qveq_set_gain(pick(8), pick(61) - 30.0);
            break;
        case 3:
            qveq_set_band(pick(8), pick(5), 100.0 + pick(8000), 0.5 + pick(4), pick(25) - 12.0);
            break;
        case 4:
            qveq_set_sample_rate(pick(2) == 0 ? 44100 : 48000);
            break;
        case 5:
            qveq_set_transition_ms(pick(3) == 0 ? 0.0 : 0.1 * pick(100));
            break;
        case 6:
            if (pick(2) == 0)
                qveq_set_preamp_db(-pick(12));
            else
                qveq_set_auto_preamp(pick(2));
            break;
        case 7:
            if (pick(8) == 0) qveq_reset_state();
            (void)qveq_response_db(20.0 + pick(20000));
            break;
        case 8: {
            double f[16], db[16];
            for (double &x : f) x = pick(24000);
            qveq_response_db_array(f, db, 16);
            (void)qveq_get_gain(pick(8));
            (void)qveq_is_bypassed();
            (void)qv_warning(pick(64));
            if (qv_warning_count() > 40) qv_clear_warnings();
            break;
        }
        default:
            if (qveq_set_gain(8 + pick(4), 0.0) != ERR_NO_SUCH_BAND ||
                std::strcmp(qveq_last_error(), "ERR_NO_SUCH_BAND") != 0)
                wrong_texts.fetch_add(1);
            if (qveq_set_transition_ms(-1.0) != ERR_INVALID_ARG ||
                std::strcmp(qveq_last_error(), "ERR_INVALID_ARG") != 0)
                wrong_texts.fetch_add(1);
            if (qveq_set_gain(0, 1.0) != OK || std::strcmp(qveq_last_error(), "OK") != 0)
                wrong_texts.fetch_add(1);
        }
    }
}

TEST(EqThreads, ProcessingMatchesTheModelForEachCallsSettings) {
    ASSERT_EQ(qveq_set_transition_ms(0.0), OK);
    ASSERT_EQ(qveq_set_sample_rate(48000), OK);
    ASSERT_EQ(qveq_set_preset("PS_rock"), OK);
    float warm[kChannels] = {};
    ASSERT_EQ(qveq_process_f32(warm, 1, kChannels), OK); // takes the settings above
    qv::EqSnapshot snapshot;
    qv::eq_last_snapshot(&snapshot);
    eqmodel::Equalizer model;
    model.set_settings(settings_of(snapshot), true, true);
    uint32_t streams = snapshot.stream_restarts, presets = snapshot.preset_restarts;
    uint64_t serial = snapshot.serial;

    std::atomic<bool> stop{false};
    std::atomic<int> wrong_texts{0};
    std::thread a(change_settings, 11u, std::cref(stop), std::ref(wrong_texts));
    std::thread b(change_settings, 12u, std::cref(stop), std::ref(wrong_texts));
    // Stops and joins the two threads however the loop ends.
    struct Joiner {
        std::atomic<bool> &stop;
        std::thread &a, &b;
        ~Joiner() {
            stop.store(true);
            a.join();
            b.join();
        }
    } joiner{stop, a, b};

    std::mt19937 rng(7);
    std::vector<float> got, want;
    int calls = 0, records = 0, mismatches = 0, faded = 0;
    for (int done = 0; done < kFrames; ++calls) {
        const int frames = std::min(kFrames - done, static_cast<int>(rng() % 700));
        // At least one sample, so that a 0-frame call has a buffer.
        got.resize(std::max<std::size_t>(1, static_cast<std::size_t>(frames) * kChannels));
        for (std::size_t i = 0; i < got.size(); ++i)
            got[i] = 0.4f * std::sin(0.031f * static_cast<float>(done * kChannels + i));
        want = got;
        const bool s16 = rng() % 4 == 0;
        if (s16) {
            std::vector<int16_t> g16(got.size()), w16(got.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                g16[i] = w16[i] = static_cast<int16_t>(got[i] * 30000.0f);
            ASSERT_EQ(qveq_process_s16(g16.data(), frames, kChannels), OK);
            qv::eq_last_snapshot(&snapshot);
            model.set_settings(settings_of(snapshot), snapshot.stream_restarts != streams,
                               snapshot.preset_restarts != presets);
            model.process_s16(w16.data(), frames, kChannels);
            if (std::memcmp(g16.data(), w16.data(), g16.size() * sizeof(int16_t)) != 0)
                ++mismatches;
        } else {
            ASSERT_EQ(qveq_process_f32(got.data(), frames, kChannels), OK);
            qv::eq_last_snapshot(&snapshot);
            model.set_settings(settings_of(snapshot), snapshot.stream_restarts != streams,
                               snapshot.preset_restarts != presets);
            model.process_f32(want.data(), frames, kChannels);
            if (std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) != 0) ++mismatches;
        }
        ASSERT_EQ(mismatches, 0) << "call " << calls << " of " << frames << " frames, record "
                                 << snapshot.serial;
        EXPECT_STREQ(qveq_last_error(), "OK");
        records += snapshot.serial != serial;
        faded += model.fading();
        serial = snapshot.serial;
        streams = snapshot.stream_restarts;
        presets = snapshot.preset_restarts;
        done += frames;
    }
    EXPECT_EQ(wrong_texts.load(), 0);
    // The run met many records and fades; otherwise it tested little.
    EXPECT_GT(records, 20) << calls << " calls";
    EXPECT_GT(faded, 0);
}

} // namespace
