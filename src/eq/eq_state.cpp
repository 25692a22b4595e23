/*
 * eq_state.cpp - the equalizer's state, constant-initialised (nothing runs
 * at load): the settings and their lock, the exchange that hands complete
 * records to the processing thread, and the processing thread's chains.
 *
 * The exchange is a triple buffer. Of its three records, one is the settings
 * calls' spare (they write it under the lock), one is the processing
 * thread's (the record it runs with), and one waits in between, named by
 * g_waiting together with a flag that says whether it is newer than the
 * processing thread's. Publishing writes the spare whole and trades it for
 * the waiting one; the processing thread trades its record for the waiting
 * one when the flag is set. Each trade is one atomic exchange (acquire and
 * release), so the record a thread trades in is complete before the other
 * can read it, and no record is ever written while another thread reads it.
 * Neither side waits for the other.
 */
#include "eq_state.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace qv::eq {

namespace {

// g_waiting: the waiting record's index (0..2), with kNewer set while it
// is newer than the processing thread's.
constexpr uint32_t kIndex = 3;
constexpr uint32_t kNewer = 4;

Settings g_records[3] = {kLoadSettings, kLoadSettings, kLoadSettings};
uint32_t g_spare = 1; // the settings calls' (under the lock)
std::atomic<uint32_t> g_waiting{2};
uint32_t g_running = 0; // the processing thread's

std::atomic<bool> g_locked{false};

// Spins this many times before it lets another thread run.
constexpr int kSpinsBeforeYield = 64;

} // namespace

Settings g_settings = kLoadSettings;

Processor g_processor = {{{{}, 1.0, 0, false, kLoadSettings}, {{}, 1.0, 0, false, kLoadSettings}},
                         0,
                         0,
                         0,
                         0,
                         0,
                         &g_records[0]};

SettingsLock::SettingsLock() noexcept {
    for (int spins = 0; g_locked.exchange(true, std::memory_order_acquire); ++spins) {
        while (g_locked.load(std::memory_order_relaxed)) {
            if (++spins >= kSpinsBeforeYield) {
                std::this_thread::yield();
                spins = 0;
            }
        }
    }
}

SettingsLock::~SettingsLock() { g_locked.store(false, std::memory_order_release); }

void publish_settings() noexcept {
    ++g_settings.serial;
    g_records[g_spare] = g_settings;
    g_spare = g_waiting.exchange(g_spare | kNewer, std::memory_order_acq_rel) & kIndex;
}

const Settings &take_settings() noexcept {
    if (g_waiting.load(std::memory_order_relaxed) & kNewer)
        g_running = g_waiting.exchange(g_running, std::memory_order_acq_rel) & kIndex;
    return g_records[g_running];
}

void clear_history(BandFilter (&bands)[kBands]) noexcept {
    for (BandFilter &band : bands) {
        std::memset(band.x1, 0, sizeof band.x1);
        std::memset(band.x2, 0, sizeof band.x2);
        std::memset(band.y1, 0, sizeof band.y1);
        std::memset(band.y2, 0, sizeof band.y2);
    }
}

} // namespace qv::eq
