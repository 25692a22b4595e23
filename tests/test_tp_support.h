// Shared by the profile module's tests.
#ifndef TEST_TP_SUPPORT_H
#define TEST_TP_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "qv_common.h"
#include "qvtp.h"

// Tests in one binary share the library's statics: each test starts with
// every slot free, an empty warning log and an empty last-error text.
class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        free_all_slots();
        ASSERT_EQ(qvtp_profile_create(nullptr), 0); // also empties the last-error text
        qvtp_profile_destroy(0);
        qv_clear_warnings();
    }
    void TearDown() override {
        free_all_slots();
        qv_clear_warnings();
    }
    static void free_all_slots() {
        for (int32_t p = 0; p < 64; ++p) qvtp_profile_destroy(p);
    }
};

// `text` for a test name or message: bytes outside printable ASCII as \xNN.
inline std::string printable(const char *text) {
    if (text == nullptr) return "(null)";
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (; *text != '\0'; ++text) {
        const auto b = static_cast<unsigned char>(*text);
        if (b >= 0x20 && b < 0x7F) {
            out += *text;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

inline std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

#endif // TEST_TP_SUPPORT_H
