/*
 * eq_process.h - the processing of a whole buffer whose arguments were
 * checked: refresh of stale coefficients, then block after block through the
 * kernel in use.
 */
#ifndef QV_EQ_PROCESS_H
#define QV_EQ_PROCESS_H

#include <cstdint>

namespace qv::eq {

// Equalizes `frames` > 0 frames of `channels` (1..kMaxChannels) interleaved
// samples in place, through the engaged chain.
void process_buffer(float *buffer, int32_t frames, int32_t channels) noexcept;
void process_buffer(int16_t *buffer, int32_t frames, int32_t channels) noexcept;

} // namespace qv::eq

#endif // QV_EQ_PROCESS_H
