/*
 * eq_floor.h - what this core can do at best with the equalizer's arithmetic,
 * measured by microbenchmarks of the exact instruction mix the kernels run.
 *
 * One band's step is y = (((b0*v + b1*x1) + b2*x2) - a1*y1) - a2*y2 with the
 * flush of |y| < 1e-20 to +0.0. Two things bound a kernel built from it:
 *   - the recurrence: each band's y depends on its own previous y through
 *     a1*y1 and the two subtractions (with the flush off the chain: multiply,
 *     clear the product where |y1| < 1e-20, subtract, subtract);
 *   - the throughput of a band-vector step (five multiplications with the
 *     coefficients from memory, four additions and subtractions, the
 *     flush's mask and two clears) when enough vectors are in flight.
 * Both are written in assembly so that the figure is the machine's, not a
 * compiler's; they exist for x86-64 only (elsewhere they report 0).
 */
#ifndef EQ_FLOOR_H
#define EQ_FLOOR_H

#include <cstdint>

enum class FloorIsa { sse2, avx2 };

// Runs `steps` steps of one band's recurrence chain (2 or 4 lanes).
void floor_recurrence(FloorIsa isa, int64_t steps);

// Runs `steps` steps of eight band-vectors (2 or 4 lanes each), band b
// reading band b-1's previous output as its input, as a kernel's steady
// state does with one band per vector.
void floor_band_vectors(FloorIsa isa, int64_t steps);

#endif // EQ_FLOOR_H
