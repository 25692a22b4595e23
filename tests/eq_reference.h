// The equalizer tests' bridge to the shared equalizer model
// (testsupport/eq_model.h): Twin drives the library and the model through the
// same settings calls, so that a test can compare what both make of the same
// samples, bit for bit.
#ifndef QV_TESTS_EQ_REFERENCE_H
#define QV_TESTS_EQ_REFERENCE_H

#include <cstdint>

#include <gtest/gtest.h>

#include "eq_model.h"
#include "qveq.h"

namespace eqref {

using eqmodel::kBands;

// Applies each settings call to the library and to the model alike. The
// model takes its preset gains from its own table, not from the library.
class Twin {
  public:
    // Rate 44100 Hz, PS_none (bypassed, gains 0) and no history in either.
    void restart() {
        set_sample_rate(44100);
        select("PS_none");
    }
    void set_sample_rate(int32_t fs) {
        ASSERT_EQ(qveq_set_sample_rate(fs), OK);
        model.set_sample_rate(fs);
    }
    void select(const char *preset) {
        const int index = eqmodel::preset_index(preset);
        ASSERT_GE(index, 0) << preset;
        ASSERT_EQ(qveq_set_preset(preset), OK);
        model.set_preset(index);
    }
    void set_gain(int band, double gain_db) {
        ASSERT_EQ(qveq_set_gain(band, gain_db), OK);
        model.set_gain(band, gain_db);
    }
    void set_gains(const double (&gains)[kBands]) {
        for (int b = 0; b < kBands; ++b) set_gain(b, gains[b]);
    }
    void reset_state() {
        qveq_reset_state();
        model.reset_state();
    }

    eqmodel::Equalizer model;
};

} // namespace eqref

#endif // QV_TESTS_EQ_REFERENCE_H
