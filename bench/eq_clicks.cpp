// The click measurement behind the equalizer's transitions: a 960 Hz sine
// (amplitude 0.25) at 48 kHz in 256-frame calls, one settings change, and the
// largest second difference of the output (y[n] - 2 y[n-1] + y[n-2]) in the
// 250 ms after it, against the larger of the steady-state values of the
// settings before and after. Run for every fade shape and starting history
// of the test model (testsupport/eq_model.h), at 0 ms (the output without a
// transition) and at the transition given (10 ms unless argv[1] says).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "eq_model.h"

namespace {

constexpr int kRate = 48000;
constexpr int kCall = 256;
constexpr int kSteadyFrames = kRate / 4;

struct Change {
    const char *name;
    int from_preset;
    int to_preset; // -1: band 2 at +12 dB instead
};

constexpr int kNone = 0, kPop = 10, kRock = 12;
constexpr Change kChanges[] = {{"PS_rock -> PS_pop", kRock, kPop},
                               {"PS_rock -> PS_none (bypass on)", kRock, kNone},
                               {"PS_none -> PS_rock (bypass off)", kNone, kRock},
                               {"PS_rock, band 2 +12 dB", kRock, -1}};

struct Figures {
    double before, after, click;
};

double largest_d2(const std::vector<float> &y, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t n = std::max<std::size_t>(from, 2); n < to; ++n)
        m = std::max(m, std::fabs(static_cast<double>(y[n]) - 2.0 * y[n - 1] + y[n - 2]));
    return m;
}

Figures measure(const Change &change, eqmodel::Fade fade, double ms) {
    eqmodel::Equalizer eq(fade);
    eq.set_sample_rate(kRate);
    eq.set_transition_ms(ms);
    eq.set_preset(change.from_preset);
    const std::size_t total = static_cast<std::size_t>(kRate) * 2;
    const std::size_t at = static_cast<std::size_t>(kCall) * 188; // about 1 s in
    std::vector<float> y(total);
    for (std::size_t n = 0; n < total; ++n)
        y[n] = static_cast<float>(0.25 * std::sin(6.283185307179586 * 960.0 * n / kRate));
    for (std::size_t n = 0; n < total; n += kCall) {
        if (n == at) {
            if (change.to_preset >= 0)
                eq.set_preset(change.to_preset);
            else
                eq.set_gain(2, 12.0);
        }
        eq.process_f32(y.data() + n, kCall, 1);
    }
    return {largest_d2(y, at - kSteadyFrames, at), largest_d2(y, total - kSteadyFrames, total),
            largest_d2(y, at - 2, at + kSteadyFrames)};
}

} // namespace

int main(int argc, char **argv) {
    const double ms = argc > 1 ? std::atof(argv[1]) : 10.0;
    struct Option {
        const char *name;
        eqmodel::Fade fade;
    };
    using F = eqmodel::Fade;
    const Option options[] = {
        {"linear, warm", {F::linear, F::warm}},
        {"linear, cold", {F::linear, F::cold}},
        {"smoothstep, warm", {F::smoothstep, F::warm}},
        {"smoothstep, cold", {F::smoothstep, F::cold}},
        {"equal power, warm", {F::equal_power, F::warm}},
        {"equal power, cold", {F::equal_power, F::cold}},
    };
    std::printf("largest second difference: steady before / steady after / after the change "
                "(ratio to the larger steady value)\n");
    for (const Change &c : kChanges) {
        const Figures now = measure(c, F::library(), 0.0);
        std::printf("\n%s\n  %-30s %.4f / %.4f / %.4f (%.2fx)\n", c.name, "no transition",
                    now.before, now.after, now.click, now.click / std::max(now.before, now.after));
        for (const Option &o : options) {
            const Figures f = measure(c, o.fade, ms);
            std::printf("  %-30s %.4f / %.4f / %.4f (%.2fx)\n", o.name, f.before, f.after, f.click,
                        f.click / std::max(f.before, f.after));
        }
    }
    return 0;
}
