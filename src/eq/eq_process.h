/*
 * eq_process.h - a processing call whose arguments were checked: the newest
 * settings record taken over, the history clears it asks for, the chain it
 * describes followed (at once, or by a fade), then block after block through
 * the kernel in use.
 */
#ifndef QV_EQ_PROCESS_H
#define QV_EQ_PROCESS_H

#include <cstdint>

namespace qv::eq {

// Equalizes `frames` >= 0 frames of `channels` (1..kMaxChannels) interleaved
// samples in place. Processing thread only; takes no lock and allocates
// nothing.
void process_buffer(float *buffer, int32_t frames, int32_t channels) noexcept;
void process_buffer(int16_t *buffer, int32_t frames, int32_t channels) noexcept;

// Takes over the newest settings and carries out the history clears they
// ask for, as a processing call does before its first sample (for the test
// hooks, which read and write the history as the processing thread).
void begin_processing() noexcept;

} // namespace qv::eq

#endif // QV_EQ_PROCESS_H
