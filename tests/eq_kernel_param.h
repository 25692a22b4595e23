// For equalizer tests parametrised by processing kernel: the kernel's name in
// test names (the name generator of INSTANTIATE_TEST_SUITE_P) and in failure
// messages (PrintTo), instead of the enum's bytes.
#ifndef QV_TESTS_EQ_KERNEL_PARAM_H
#define QV_TESTS_EQ_KERNEL_PARAM_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "qveq_internal.h"

namespace eqtest {

inline std::string kernel_test_name(const ::testing::TestParamInfo<qv::EqKernel> &info) {
    return qv::eq_kernel_name(info.param);
}

} // namespace eqtest

namespace qv {
// Found by GoogleTest through the argument's namespace.
inline void PrintTo(EqKernel kernel, std::ostream *os) { *os << eq_kernel_name(kernel); }
} // namespace qv

#endif // QV_TESTS_EQ_KERNEL_PARAM_H
