// The state right after the library is loaded. Each check loads libqv.so in a
// fresh child process, so no earlier call can have touched its statics.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_common.h"
#include "qveq.h"
#include "qvtp.h"

namespace {

// Null until load() stores the handle, which sym() then uses for each lookup, so a check has to
// call load() before its first QV_SYM. EXPECT_EXIT runs the check in a child process, so the
// handle set there never reaches the parent or another test, and the child's exit ends its use
// without a dlclose.
void *g_lib = nullptr;

// Exits with 2 when the symbol is absent, against 1 for a failed REQUIRE, so the status tells a
// setup problem from a wrong value. Either one fails the test, which accepts only 0.
template <typename Fn> Fn sym(const char *name) {
    void *p = dlsym(g_lib, name);
    if (p == nullptr) {
        std::fprintf(stderr, "missing symbol %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn>(p);
}

// decltype takes the pointer type from the header without evaluating the name, so this use needs
// no link-time reference to the function. The same token becomes the string for dlsym, which finds
// it only if the library exports it unmangled.
#define QV_SYM(name) sym<decltype(&name)>(#name)

// Ends the child with a status the parent can see; a gtest assertion failing in the child would
// not be reported by the parent.
#define REQUIRE(cond)                                                                              \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "failed: %s\n", #cond);                                           \
            std::exit(1);                                                                          \
        }                                                                                          \
    } while (0)

void load() {
    // RTLD_NOW makes unresolved functions fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of the global scope.
    g_lib = dlopen(QV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (g_lib == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        std::exit(2);
    }
}

void check_diagnostics() {
    load();
    REQUIRE(QV_SYM(qv_warning_count)() == 0);
    REQUIRE(QV_SYM(qv_warning)(0) == nullptr);
    REQUIRE(std::strcmp(QV_SYM(qveq_last_error)(), "OK") == 0);
    REQUIRE(std::strcmp(QV_SYM(qvtp_last_error)(), "OK") == 0);
    // A check must end by exiting: EXPECT_EXIT fails if its statement returns.
    std::exit(0);
}

void check_equalizer() {
    load();
    REQUIRE(QV_SYM(qveq_sample_rate)() == 44100);
    REQUIRE(QV_SYM(qveq_is_bypassed)() == 1);
    for (int32_t b = 0; b < 8; ++b) REQUIRE(QV_SYM(qveq_get_gain)(b) == 0.0);
    const double centers[8] = {400, 620, 960, 1500, 2400, 3700, 6200, 9600};
    for (int32_t b = 0; b < 8; ++b) {
        REQUIRE(QV_SYM(qveq_band_type)(b) == QVEQ_BAND_PEAKING);
        REQUIRE(QV_SYM(qveq_band_center_hz)(b) == centers[b]);
        // Exact comparison: 0.8 held as a float and widened to double would not match.
        REQUIRE(QV_SYM(qveq_band_q)(b) == 0.8);
    }
    REQUIRE(QV_SYM(qveq_preamp_db)() == 0.0);
    REQUIRE(QV_SYM(qveq_auto_preamp)() == 0);
    REQUIRE(QV_SYM(qveq_peak_gain_db)() == 0.0);
    REQUIRE(QV_SYM(qveq_response_db)(1000.0) == 0.0);
    // Bypassed: a buffer passes untouched, and the call succeeds.
    float buf[4] = {0.5f, -0.25f, 1.0f, 0.0f};
    REQUIRE(QV_SYM(qveq_process_f32)(buf, 2, 2) == OK);
    REQUIRE(buf[0] == 0.5f && buf[1] == -0.25f && buf[2] == 1.0f && buf[3] == 0.0f);
    std::exit(0);
}

void check_first_failure_is_per_module() {
    load();
    REQUIRE(QV_SYM(qveq_set_sample_rate)(0) == ERR_BAD_SAMPLE_RATE);
    REQUIRE(std::strcmp(QV_SYM(qveq_last_error)(), "ERR_BAD_SAMPLE_RATE") == 0);
    // Has to run while the qveq failure still stands, since the successful call below sets that
    // module back to "OK".
    REQUIRE(std::strcmp(QV_SYM(qvtp_last_error)(), "OK") == 0);
    REQUIRE(QV_SYM(qveq_set_sample_rate)(44100) == OK);
    REQUIRE(std::strcmp(QV_SYM(qveq_last_error)(), "OK") == 0);
    std::exit(0);
}

void check_profile_table_is_free() {
    load();
    // Every slot is free: the lowest one is taken first.
    REQUIRE(QV_SYM(qvtp_profile_get)(0, "ProfileName") == nullptr);
    REQUIRE(QV_SYM(qvtp_profile_create)(nullptr) == 0);
    std::exit(0);
}

// The empty pattern matches any stderr output, so the exit code alone decides.
TEST(LoadState, DiagnosticsAreEmpty) {
    EXPECT_EXIT(check_diagnostics(), ::testing::ExitedWithCode(0), "");
}
TEST(LoadState, EqualizerStartsBypassedAt44100) {
    EXPECT_EXIT(check_equalizer(), ::testing::ExitedWithCode(0), "");
}
TEST(LoadState, AFailureStaysInItsModule) {
    EXPECT_EXIT(check_first_failure_is_per_module(), ::testing::ExitedWithCode(0), "");
}
TEST(LoadState, ProfileTableStartsFree) {
    EXPECT_EXIT(check_profile_table_is_free(), ::testing::ExitedWithCode(0), "");
}

} // namespace
