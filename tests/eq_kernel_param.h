// For equalizer tests parametrised by processing kernel: the kernel's name in
// test names (the name generator of INSTANTIATE_TEST_SUITE_P) and in failure
// messages (PrintTo), instead of the enum's bytes; and which kernels this
// build on this machine must offer, told without asking the library, so that
// a kernel the library fails to detect fails the tests instead of skipping
// them.
#ifndef QV_TESTS_EQ_KERNEL_PARAM_H
#define QV_TESTS_EQ_KERNEL_PARAM_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "eq/eq_platform.h"
#include "qveq_internal.h"

#if QV_HAVE_X86_KERNELS
#include <cpuid.h>
#endif

namespace eqtest {

#if QV_HAVE_X86_KERNELS
// The processor has AVX2 by the compiler's own CPU check, and the operating
// system saves the YMM registers (OSXSAVE set, XCR0 bits 1 and 2), which
// that check does not promise on every compiler.
inline bool machine_runs_avx2() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx") || !__builtin_cpu_supports("avx2")) return false;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    unsigned xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    return (xcr0_lo & 6u) == 6u;
}
#endif

// True when this build compiles `kernel` and this machine runs it.
inline bool kernel_expected(qv::EqKernel kernel) {
    switch (kernel) {
    case qv::EqKernel::automatic:
    case qv::EqKernel::scalar:
        return true;
    case qv::EqKernel::sse2:
        return QV_HAVE_X86_KERNELS;
    case qv::EqKernel::avx2:
#if QV_HAVE_X86_KERNELS
        return machine_runs_avx2();
#else
        return false;
#endif
    case qv::EqKernel::neon:
        return QV_HAVE_NEON_KERNEL;
    }
    return false;
}

// For a kernel-parametrised fixture's SetUp: fails where the library's
// support for `kernel` differs from kernel_expected(); the caller then skips
// the test where the kernel is not supported.
inline ::testing::AssertionResult supported_as_expected(qv::EqKernel kernel) {
    const bool supported = qv::eq_kernel_supported(kernel);
    if (supported == kernel_expected(kernel)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the library " << (supported ? "offers" : "does not offer") << " the "
           << qv::eq_kernel_name(kernel) << " kernel, but this build and machine "
           << (supported ? "do not run it" : "run it");
}

inline std::string kernel_test_name(const ::testing::TestParamInfo<qv::EqKernel> &info) {
    return qv::eq_kernel_name(info.param);
}

} // namespace eqtest

namespace qv {
// Found by GoogleTest through the argument's namespace.
inline void PrintTo(EqKernel kernel, std::ostream *os) { *os << eq_kernel_name(kernel); }
} // namespace qv

#endif // QV_TESTS_EQ_KERNEL_PARAM_H
