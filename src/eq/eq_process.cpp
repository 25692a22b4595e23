/*
 * eq_process.cpp - a processing call: the newest settings record, the
 * history clears and the fades it asks for, and the buffer block by block
 * (kBlockFrames frames at most) in place through the kernel in use.
 *
 * The chain heard is chain[heard]. Between fades it follows the newest
 * record at once when the record gives the same output or the fade length is
 * 0 (the new coefficients then run on the history, as they always did);
 * otherwise a fade starts. A fade runs the old chain on its own history and
 * the new one beside it, from a copy of the old chain's history (or from
 * silence after the dry signal), and mixes their outputs frame by frame with
 * the new chain's weight t = (k + 1) / (L + 1) at fade frame k of L and the
 * old chain's 1 - t; a bypassed side contributes the dry signal (a NaN or
 * infinite sample counting as 0). The weight depends only on the frame's
 * place in the fade, and each chain is exact whatever its blocks, so a fade
 * gives the same bits in any call sizes and on every kernel. A record that
 * comes during a fade is followed when the fade ends, at the next frame.
 *
 * A new stream (a new rate, reset_state) always clears the history of both
 * chains and ends a fade; so does a preset selection while the fade length
 * is 0, as it always has. With a fade length above 0 a preset is faded in
 * instead.
 *
 * A block holding a NaN or infinite sample goes to the scalar definition
 * whatever the kernel: each SIMD kernel checks its block first (all_finite,
 * eq_convert.h, compiled for the kernel's target), since it would carry the
 * value through its comparisons, which signal on NaN (FE_INVALID raised, or
 * a trap taken), and then run the block again on the scalar path anyway. The
 * check and the scalar path test finiteness with quiet operations and do no
 * arithmetic on such a sample.
 *
 * Nothing here locks, allocates or calls the system: the scratch blocks of
 * a fade are static, owned by the one processing thread.
 */
#include "eq_process.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "eq_convert.h"
#include "eq_design.h"
#include "eq_dispatch.h"
#include "eq_kernel.h"
#include "eq_state.h"

namespace qv::eq {

namespace {

// A fade runs in blocks of at most this many frames through scratch blocks.
constexpr int32_t kFadeBlockFrames = 256;

struct FadeScratch {
    float in[kFadeBlockFrames * kMaxChannels];
    float old_out[kFadeBlockFrames * kMaxChannels];
    float new_out[kFadeBlockFrames * kMaxChannels];
};

FadeScratch g_scratch;

Processor &p = g_processor;

std::size_t sample_count(int32_t frames, int32_t channels) {
    return static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
}

// The fade's length at the record's rate: round(ms * rate / 1000), halves up.
int32_t fade_frames(const Settings &s) {
    return static_cast<int32_t>(std::floor((s.transition_ms * s.sample_rate_hz) / 1000.0 + 0.5));
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// True when two records give the same output: both bypassed, or the same
// chain at the same rate.
bool same_output(const Settings &a, const Settings &b) {
    if (a.engaged != b.engaged) return false;
    if (!a.engaged) return true;
    if (a.sample_rate_hz != b.sample_rate_hz || !same_bits(a.preamp_db, b.preamp_db)) return false;
    for (int i = 0; i < kBands; ++i) {
        const BandSetting &x = a.band[i], &y = b.band[i];
        if (x.type != y.type || !same_bits(x.freq_hz, y.freq_hz) || !same_bits(x.q, y.q) ||
            !same_bits(x.gain_db, y.gain_db))
            return false;
    }
    return true;
}

// Designs the chain's coefficients unless they are those of its record.
void refresh(Chain &c) {
    if (c.designed && c.design_serial == c.settings.design_serial) return;
    design_cascade(c.bands, c.settings.band, c.settings.sample_rate_hz);
    c.preamp_gain = preamp_gain(c.settings.preamp_db);
    c.design_serial = c.settings.design_serial;
    c.designed = true;
}

void copy_history(const BandFilter (&from)[kBands], BandFilter (&to)[kBands]) {
    for (int b = 0; b < kBands; ++b) {
        std::memcpy(to[b].x1, from[b].x1, sizeof to[b].x1);
        std::memcpy(to[b].x2, from[b].x2, sizeof to[b].x2);
        std::memcpy(to[b].y1, from[b].y1, sizeof to[b].y1);
        std::memcpy(to[b].y2, from[b].y2, sizeof to[b].y2);
    }
}

// Between fades, before a frame: the heard chain takes the newest record,
// at once or by a fade that starts with this frame.
void follow(const Settings &s) {
    Chain &heard = p.chain[p.heard];
    if (heard.settings.serial == s.serial) return;
    const int32_t n = fade_frames(s);
    if (n == 0 || same_output(heard.settings, s)) {
        heard.settings = s;
        return;
    }
    Chain &next = p.chain[1 - p.heard];
    next.settings = s;
    if (s.engaged) {
        refresh(next);
        if (heard.settings.engaged)
            copy_history(heard.bands, next.bands);
        else
            clear_history(next.bands);
    }
    p.fade_frames = n;
    p.fade_left = n;
}

// One side of a fade on the block's input: its chain's output, or the dry
// signal.
void run_side(Chain &c, const float *in, float *out, int32_t frames, int32_t channels) {
    const std::size_t n = sample_count(frames, channels);
    if (!c.settings.engaged) {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::isfinite(in[i]) ? in[i] : 0.0f;
        return;
    }
    std::memcpy(out, in, n * sizeof(float));
    run_kernel(c.bands, c.preamp_gain, out, frames, channels);
}

// `frames` (at most kFadeBlockFrames, and at most the fade's frames left) of
// the fade.
template <class Sample> void fade_block(Sample *buffer, int32_t frames, int32_t channels) {
    const std::size_t n = sample_count(frames, channels);
    for (std::size_t i = 0; i < n; ++i) g_scratch.in[i] = sample_in(buffer[i]);
    run_side(p.chain[p.heard], g_scratch.in, g_scratch.old_out, frames, channels);
    run_side(p.chain[1 - p.heard], g_scratch.in, g_scratch.new_out, frames, channels);
    const int32_t k0 = p.fade_frames - p.fade_left;
    const double step = 1.0 / static_cast<double>(p.fade_frames + 1);
    for (int32_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(k0 + f + 1) * step;
        const double rest = 1.0 - t;
        const std::size_t i0 = sample_count(f, channels);
        for (std::size_t i = i0; i < i0 + static_cast<std::size_t>(channels); ++i) {
            const double mixed = static_cast<double>(g_scratch.old_out[i]) * rest +
                                 static_cast<double>(g_scratch.new_out[i]) * t;
            sample_out(buffer + i, static_cast<float>(mixed));
        }
    }
    p.fade_left -= frames;
}

template <class Sample> void process_blocks(Sample *buffer, int32_t frames, int32_t channels) {
    begin_processing();
    if (frames == 0) return;
    const Settings &s = *p.newest;
    if (p.fade_left == 0) follow(s);
    for (int32_t done = 0; done < frames;) {
        if (p.fade_left > 0) {
            const int32_t n = std::min({kFadeBlockFrames, frames - done, p.fade_left});
            fade_block(buffer + sample_count(done, channels), n, channels);
            done += n;
            if (p.fade_left == 0) {
                p.heard = 1 - p.heard;
                follow(s);
            }
            continue;
        }
        Chain &heard = p.chain[p.heard];
        if (!heard.settings.engaged) return;
        refresh(heard);
        for (; done < frames;) {
            const int32_t n = std::min(kBlockFrames, frames - done);
            run_kernel(heard.bands, heard.preamp_gain, buffer + sample_count(done, channels), n,
                       channels);
            done += n;
        }
    }
}

} // namespace

void begin_processing() noexcept {
    const Settings &s = take_settings();
    p.newest = &s;
    const bool preset_clear = s.preset_restarts != p.preset_restarts && fade_frames(s) == 0;
    if (s.stream_restarts != p.stream_restarts || preset_clear) {
        // Both chains: the other one's history may be heard again, when a
        // fade to the dry signal has made it the chain heard and the chain
        // is then engaged at once.
        clear_history(p.chain[0].bands);
        clear_history(p.chain[1].bands);
        p.chain[p.heard].settings = s;
        p.fade_left = 0;
    }
    p.stream_restarts = s.stream_restarts;
    p.preset_restarts = s.preset_restarts;
}

void process_buffer(float *buffer, int32_t frames, int32_t channels) noexcept {
    process_blocks(buffer, frames, channels);
}

void process_buffer(int16_t *buffer, int32_t frames, int32_t channels) noexcept {
    process_blocks(buffer, frames, channels);
}

} // namespace qv::eq
