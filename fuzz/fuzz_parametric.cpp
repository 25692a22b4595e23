/*
 * fuzz_parametric.cpp - the parametric text reader and writer.
 *
 * The first byte picks the state the text meets (a preset, a parametric band,
 * the automatic preamp); the rest, up to a NUL or its end, is the text given
 * to qveq_load_parametric(). Checked:
 *   - the status is 0 or ERR_INVALID_ARG, the last-error text "OK" or
 *     "ERR_INVALID_ARG" with or without a reason;
 *   - a refused text changes no setting and adds no warning;
 *   - a loaded one gives a layout qveq_set_band() would accept, gains within
 *     +-24 dB, a preamp within -96..24 dB, the chain engaged, the automatic
 *     preamp off; its warnings name lines of the text in increasing order;
 *   - the lines reported as not understood, blanked, load the same layout
 *     without such warnings (the reader skipped them and nothing else);
 *   - qveq_format_parametric() loads back to the same settings bit for bit
 *     and writes the same text again.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "qv_common.h"
#include "qveq.h"

namespace {

constexpr std::size_t kMaxText = 70000; // past the library's 65536-byte bound

struct Settings {
    int32_t type[8];
    double freq[8], q[8], gain[8];
    double preamp;
    int32_t auto_preamp, bypassed;
};

Settings settings() {
    Settings s{};
    for (int32_t b = 0; b < 8; ++b) {
        s.type[b] = qveq_band_type(b);
        s.freq[b] = qveq_band_center_hz(b);
        s.q[b] = qveq_band_q(b);
        s.gain[b] = qveq_get_gain(b);
    }
    s.preamp = qveq_preamp_db();
    s.auto_preamp = qveq_auto_preamp();
    s.bypassed = qveq_is_bypassed();
    return s;
}

bool same(const Settings &a, const Settings &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<std::string> warnings() {
    std::vector<std::string> w;
    for (int32_t i = 0; i < qv_warning_count(); ++i) w.emplace_back(qv_warning(i));
    return w;
}

const char kNotUnderstood[] = "parametric line ";

// The line number of a "parametric line N not understood: ..." warning, or 0.
long unknown_line(const std::string &w) {
    if (w.compare(0, sizeof kNotUnderstood - 1, kNotUnderstood) != 0) return 0;
    return std::strtol(w.c_str() + sizeof kNotUnderstood - 1, nullptr, 10);
}

void meet_state(uint8_t pick) {
    static const char *const kPresets[] = {"PS_none", "PS_rock", "PS_custom", "PS_bass_boost"};
    qveq_set_sample_rate(pick & 0x10 ? 44100 : 48000);
    qveq_set_preset(kPresets[pick & 3]);
    if (pick & 4) qveq_set_band(pick % 8, pick % 5, 80.0 + pick, 0.7, 30.0);
    if (pick & 8) qveq_set_auto_preamp(1);
    qv_clear_warnings();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    meet_state(data[0]);
    std::string text(reinterpret_cast<const char *>(data + 1),
                     size - 1 < kMaxText ? size - 1 : kMaxText);
    text.resize(std::strlen(text.c_str()));
    fuzz::fuzz_note("load of %zu bytes", text.size());

    const Settings before = settings();
    const int32_t status = qveq_load_parametric(text.c_str());
    const std::string error = qveq_last_error();
    if (status != OK) {
        FUZZ_CHECK(status == ERR_INVALID_ARG);
        FUZZ_CHECK(error.compare(0, 16, "ERR_INVALID_ARG:") == 0);
        FUZZ_CHECK(same(before, settings()));
        FUZZ_CHECK(qv_warning_count() == 0);
        return 0;
    }
    FUZZ_CHECK(error == "OK");
    const Settings loaded = settings();
    for (int b = 0; b < 8; ++b) {
        FUZZ_CHECK(loaded.type[b] >= 0 && loaded.type[b] <= 4);
        FUZZ_CHECK(std::isfinite(loaded.freq[b]) && loaded.freq[b] > 0.0);
        FUZZ_CHECK(loaded.q[b] >= 0.1 && loaded.q[b] <= 40.0);
        FUZZ_CHECK(loaded.gain[b] >= -24.0 && loaded.gain[b] <= 24.0);
    }
    FUZZ_CHECK(loaded.preamp >= -96.0 && loaded.preamp <= 24.0);
    FUZZ_CHECK(loaded.auto_preamp == 0 && loaded.bypassed == 0);
    FUZZ_CHECK(!std::isnan(qveq_response_db(1000.0)));

    // Lines reported as not understood: numbered within the text, in order.
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    const std::vector<std::string> log = warnings();
    long last = 0;
    bool reported_all = log.size() < 64;
    for (const std::string &w : log) {
        const long n = unknown_line(w);
        if (n == 0) continue;
        FUZZ_CHECK(n > last && n <= static_cast<long>(lines.size()));
        last = n;
        lines[static_cast<std::size_t>(n - 1)].clear();
    }
    if (reported_all) {
        std::string blanked;
        for (std::size_t i = 0; i < lines.size(); ++i) blanked += (i ? "\n" : "") + lines[i];
        fuzz::fuzz_note("load with the lines not understood blanked");
        qv_clear_warnings();
        FUZZ_CHECK(qveq_load_parametric(blanked.c_str()) == OK);
        FUZZ_CHECK(same(loaded, settings()));
        for (const std::string &w : warnings()) FUZZ_CHECK(unknown_line(w) == 0);
    }

    fuzz::fuzz_note("the written text read back");
    const std::string written = qveq_format_parametric();
    FUZZ_CHECK(written.size() < 2048);
    qv_clear_warnings();
    qveq_set_preset("PS_none");
    FUZZ_CHECK(qveq_load_parametric(written.c_str()) == OK);
    FUZZ_CHECK(same(loaded, settings()));
    FUZZ_CHECK(qv_warning_count() == 0);
    FUZZ_CHECK(written == qveq_format_parametric());
    return 0;
}
