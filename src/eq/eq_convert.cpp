/*
 * eq_convert.cpp - the finiteness check of a block of float samples (see
 * eq_convert.h).
 */
#include "eq_convert.h"

#include <cstddef>

namespace qv::eq {

// One pass with no early exit, so that the compiler vectorizes it.
bool all_finite(const float *p, std::size_t n) noexcept {
    uint32_t special = 0;
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, p + i, sizeof bits);
        special |= (bits & kFloatExponentBits) == kFloatExponentBits;
    }
    return special == 0;
}

} // namespace qv::eq
