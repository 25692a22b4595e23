/*
 * eq_scalar.cpp - process_one, which defines the equalizer's output.
 *
 * Each sample of channel c, frame by frame, is multiplied by the preamp's
 * factor (unless that is 1.0: no multiply at 0 dB) and runs through bands 0
 * to 7, and band i computes
 *     y = (((b0*v + b1*x1) + b2*x2) - a1*y1) - a2*y2
 * from its input v and its channel's history, flushes |y| < 1e-20 to +0.0
 * and shifts the history. A non-finite input clears its channel in all bands
 * and comes out as 0; a non-finite band output clears that band's channel and
 * passes 0.0 on.
 *
 * All arithmetic is IEEE double with every operation rounded on its own; the
 * build forbids contraction (-ffp-contract=off), and the grouping written
 * here is the grouping that defines the output bit for bit.
 */
#include "eq_scalar.h"

#include <cmath>
#include <cstddef>

#include "eq_convert.h"

namespace qv::eq {

float process_one(BandFilter (&bands)[kBands], double preamp, int channel, float s) noexcept {
    const int c = channel;
    double v = s;
    if (!std::isfinite(v)) {
        for (BandFilter &band : bands) clear_channel_history(band, c);
        return 0.0f;
    }
    if (preamp != 1.0) v = v * preamp;
    for (BandFilter &band : bands) {
        double y =
            (((band.b0 * v + band.b1 * band.x1[c]) + band.b2 * band.x2[c]) - band.a1 * band.y1[c]) -
            band.a2 * band.y2[c];
        if (!std::isfinite(y)) {
            clear_channel_history(band, c);
            v = 0.0;
            continue;
        }
        if (y > -kFlush && y < kFlush) y = 0.0;
        band.y2[c] = band.y1[c];
        band.y1[c] = y;
        band.x2[c] = band.x1[c];
        band.x1[c] = v;
        v = y;
    }
    return static_cast<float>(v);
}

namespace {

template <class Sample>
void scalar_samples(BandFilter (&bands)[kBands], double preamp, Sample *buffer, int32_t frames,
                    int32_t channels, int c0, int c1) noexcept {
    for (int32_t f = 0; f < frames; ++f) {
        Sample *frame = buffer + static_cast<std::ptrdiff_t>(f) * channels;
        for (int c = c0; c < c1; ++c)
            sample_out(frame + c, process_one(bands, preamp, c, sample_in(frame[c])));
    }
}

template <class Sample>
void scalar_buffer(BandFilter (&bands)[kBands], double preamp, Sample *buffer, int32_t frames,
                   int32_t channels) {
    scalar_samples(bands, preamp, buffer, frames, channels, 0, channels);
}

} // namespace

void scalar_channels(BandFilter (&bands)[kBands], double preamp, float *buffer, int32_t frames,
                     int32_t channels, int c0, int c1) noexcept {
    scalar_samples(bands, preamp, buffer, frames, channels, c0, c1);
}

void scalar_channels(BandFilter (&bands)[kBands], double preamp, int16_t *buffer, int32_t frames,
                     int32_t channels, int c0, int c1) noexcept {
    scalar_samples(bands, preamp, buffer, frames, channels, c0, c1);
}

const Kernel k_scalar_kernel = {scalar_buffer<float>, scalar_buffer<int16_t>};

} // namespace qv::eq
