/*
 * eq_process.cpp - a buffer, block by block (kBlockFrames frames at most),
 * in place through the kernel in use.
 *
 * A block holding a NaN or infinite sample goes to the scalar definition
 * whatever the kernel: each SIMD kernel checks its block first (all_finite,
 * eq_convert.h, compiled for the kernel's target), since it would carry the
 * value through its comparisons, which signal on NaN (FE_INVALID raised, or
 * a trap taken), and then run the block again on the scalar path anyway. The
 * check and the scalar path test finiteness with quiet operations and do no
 * arithmetic on such a sample.
 */
#include "eq_process.h"

#include <algorithm>
#include <cstddef>

#include "eq_design.h"
#include "eq_dispatch.h"
#include "eq_kernel.h"
#include "eq_state.h"

namespace qv::eq {

namespace {

void refresh_coefficients() noexcept {
    if (g_equalizer.coeffs_current) return;
    design_cascade(g_equalizer.bands, g_equalizer.band, g_equalizer.sample_rate_hz);
    g_equalizer.preamp_gain = preamp_gain(g_equalizer.preamp_db);
    g_equalizer.coeffs_current = true;
}

std::size_t sample_count(int32_t frames, int32_t channels) {
    return static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
}

template <class Sample> void process_blocks(Sample *buffer, int32_t frames, int32_t channels) {
    refresh_coefficients();
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(kBlockFrames, frames - done);
        run_kernel(g_equalizer.bands, g_equalizer.preamp_gain,
                   buffer + sample_count(done, channels), n, channels);
        done += n;
    }
}

} // namespace

void process_buffer(float *buffer, int32_t frames, int32_t channels) noexcept {
    process_blocks(buffer, frames, channels);
}

void process_buffer(int16_t *buffer, int32_t frames, int32_t channels) noexcept {
    process_blocks(buffer, frames, channels);
}

} // namespace qv::eq
