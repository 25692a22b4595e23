// Equalizer benchmarks: throughput of qveq_process_f32 and qveq_process_s16
// against the plain per-sample cascade of eq_baseline.cpp, measured in the
// same run, the floors of the arithmetic on this core (eq_floor.h), plus the
// cost of a coefficient refresh and of a response query.
//
// Every processing benchmark first checks that the library and the baseline
// produce the same output bit for bit, so the ratios compare equal work. By
// default each benchmark runs 5 times, the repetitions of all benchmarks
// interleaved at random (so the plain loop and the library are measured
// alternately, under the same load), and the summary uses the median of each.
// The summary gives, per format and channel count (1024-frame calls), cycles
// per channel-sample of the plain loop, the library and the floor, the
// library's ratio to the floor and speed-up over the plain loop, for the
// kernel of the processor's choice and for the SSE2 kernel alone; and the
// library's cost with a parametric layout (shelves, pass filters, narrow
// peaks) and the automatic preamp against its cost with the preset.
//
// Cycles come from a core clock measured in the same process, before and
// after the benchmarks (the faster of the two): a chain of dependent integer additions (one cycle
// each on every x86-64 core) timed by steady_clock. The time-stamp counter's nominal rate need not
// be the clock the core runs at; this measures the core.
//
// --qv_summary_csv=FILE also writes the summary's library figures as CSV (for
// scripts/bench-build-types.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "eq_baseline.h"
#include "eq_floor.h"
#include "qveq.h"
#include "qveq_internal.h"

namespace {

constexpr int kRate = 48000;
constexpr const char *kPreset = "PS_rock";
constexpr int kMaxChannels = 8;
constexpr int kTableFrames = 1024; // the summary's call size
// Other call sizes, float32 only, for the speed-up by buffer size.
constexpr int kOtherFrames[] = {64, 65536};
constexpr int kOtherChannels[] = {1, 2, 8};
constexpr int kDefaultRepetitions = 5;

// The buffer is processed in place, so every iteration runs the previous
// output again, and the history carries on: boosted bands grow the signal by
// up to about 1.7 times per pass, and left alone it would overflow and time
// the non-finite path. Every kRefreshEvery iterations the input is restored
// and the history cleared, often enough to keep the samples within about 100
// times the input and rarely enough that it costs next to nothing.
constexpr int kRefreshEvery = 8;

enum class Format { f32, s16 };
enum class Runner { baseline, library, library_sse2, library_parametric };

// A headphone correction's layout: every band type, Q from 0.7 to 4, and the
// automatic preamp (-6.x dB) in front.
struct LayoutBand {
    int32_t type;
    double freq_hz, q, gain_db;
};
constexpr LayoutBand kParametric[8] = {
    {QVEQ_BAND_HIGH_PASS, 20.0, 0.7, 0.0},      {QVEQ_BAND_LOW_SHELF, 105.0, 0.7, 6.0},
    {QVEQ_BAND_PEAKING, 200.0, 1.4, -3.0},      {QVEQ_BAND_PEAKING, 1200.0, 2.0, 2.0},
    {QVEQ_BAND_PEAKING, 3000.0, 4.0, -4.0},     {QVEQ_BAND_PEAKING, 6000.0, 3.0, 3.0},
    {QVEQ_BAND_HIGH_SHELF, 10000.0, 0.7, -2.0}, {QVEQ_BAND_LOW_PASS, 19000.0, 0.7, 0.0}};

const char *format_name(Format f) { return f == Format::f32 ? "f32" : "s16"; }

const char *runner_name(Runner r) {
    switch (r) {
    case Runner::baseline:
        return "baseline";
    case Runner::library:
        return "library";
    case Runner::library_sse2:
        return "library_sse2";
    case Runner::library_parametric:
        return "library_parametric";
    }
    return "?";
}

// What the buffer holds: uniform noise at -6 dBFS (the table), digital
// silence, a -200 dBFS noise tail (float32 only: int16 rounds it to
// silence), or a sine decaying from -6 dBFS by 10^-28 over each call, so
// that its band outputs cross the flush threshold.
enum class Signal { noise, silence, tail, decay };
constexpr Signal kQuietSignals[] = {Signal::silence, Signal::tail, Signal::decay};

const char *signal_name(Signal s) {
    switch (s) {
    case Signal::noise:
        return "noise";
    case Signal::silence:
        return "silence";
    case Signal::tail:
        return "tail-200dB";
    case Signal::decay:
        return "decay";
    }
    return "?";
}

struct Case {
    Format format;
    Runner runner;
    int channels;
    int frames;
    Signal signal = Signal::noise;
};

// Seconds per iteration of every repetition of each benchmark, by name.
std::map<std::string, std::vector<double>> g_seconds;

template <class T> std::vector<T> make_input(std::size_t n, Signal signal = Signal::noise);

template <> std::vector<float> make_input<float>(std::size_t n, Signal signal) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double at = static_cast<double>(i) / static_cast<double>(n);
        switch (signal) {
        case Signal::noise:
            v[i] = dist(rng);
            break;
        case Signal::silence:
            v[i] = 0.0f;
            break;
        case Signal::tail:
            v[i] = static_cast<float>(1e-10 * dist(rng));
            break;
        case Signal::decay:
            v[i] = static_cast<float>(0.5 * std::sin(0.0731 * static_cast<double>(i)) *
                                      std::pow(10.0, -28.0 * at));
            break;
        }
    }
    return v;
}

template <> std::vector<int16_t> make_input<int16_t>(std::size_t n, Signal signal) {
    if (signal != Signal::noise) {
        const std::vector<float> f = make_input<float>(n, signal);
        std::vector<int16_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<int16_t>(std::lrint(f[i] * 32767.0f));
        return v;
    }
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> dist(-16384, 16383);
    std::vector<int16_t> v(n);
    for (int16_t &s : v) s = static_cast<int16_t>(dist(rng));
    return v;
}

void library_setup(Runner runner) {
    qv::eq_use_kernel(runner == Runner::library_sse2 ? qv::EqKernel::sse2
                                                     : qv::EqKernel::automatic);
    qveq_set_sample_rate(kRate);
    qveq_set_preset(kPreset);
    if (runner != Runner::library_parametric) return;
    for (int b = 0; b < 8; ++b) {
        const LayoutBand &l = kParametric[b];
        qveq_set_band(b, l.type, l.freq_hz, l.q, l.gain_db);
    }
    qveq_set_auto_preamp(1);
}

void library_process(float *buf, int frames, int channels) {
    qveq_process_f32(buf, frames, channels);
}
void library_process(int16_t *buf, int frames, int channels) {
    qveq_process_s16(buf, frames, channels);
}
void baseline_process(BaselineEq &eq, float *buf, int frames, int channels) {
    baseline_process_f32(eq, buf, frames, channels);
}
void baseline_process(BaselineEq &eq, int16_t *buf, int frames, int channels) {
    baseline_process_s16(eq, buf, frames, channels);
}

// The plain loop with the settings `runner` gives the library.
void baseline_setup(BaselineEq &eq, Runner runner = Runner::library) {
    library_setup(runner);
    double gains[8];
    for (int b = 0; b < 8; ++b) gains[b] = qveq_get_gain(b);
    baseline_init(eq, gains, kRate);
    if (runner != Runner::library_parametric) return;
    eqmodel::Band bands[8];
    for (int b = 0; b < 8; ++b)
        bands[b] = {kParametric[b].type, kParametric[b].freq_hz, kParametric[b].q,
                    kParametric[b].gain_db};
    eq.cascade.design(bands, kRate, eqmodel::preamp_factor(qveq_preamp_db()));
}

bool all_finite(const std::vector<float> &v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}
bool all_finite(const std::vector<int16_t> &) { return true; }

// Runs a few buffers through both from silence and compares every bit.
template <class T>
bool outputs_agree(Runner runner, const std::vector<T> &input, int frames, int channels) {
    BaselineEq eq;
    baseline_setup(eq, runner);
    library_setup(runner);
    std::vector<T> ours = input, theirs = input;
    for (int pass = 0; pass < 3; ++pass) {
        library_process(ours.data(), frames, channels);
        baseline_process(eq, theirs.data(), frames, channels);
    }
    return std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(T)) == 0;
}

template <class T> void run_processing(benchmark::State &state, const Case &c) {
    const std::size_t n = static_cast<std::size_t>(c.frames) * c.channels;
    const std::vector<T> input = make_input<T>(n, c.signal);
    if (c.runner == Runner::library_sse2 && !qv::eq_kernel_supported(qv::EqKernel::sse2)) {
        state.SkipWithError("no SSE2 kernel");
        return;
    }
    if (c.runner != Runner::baseline && !outputs_agree(c.runner, input, c.frames, c.channels)) {
        state.SkipWithError("library output differs from the baseline");
        return;
    }
    std::vector<T> buf = input;
    BaselineEq eq;
    if (c.runner == Runner::baseline)
        baseline_setup(eq);
    else
        library_setup(c.runner);
    int until_refresh = kRefreshEvery;
    for (auto _ : state) {
        if (--until_refresh == 0) {
            std::memcpy(buf.data(), input.data(), n * sizeof(T));
            if (c.runner == Runner::baseline)
                baseline_reset(eq);
            else
                qveq_reset_state();
            until_refresh = kRefreshEvery;
        }
        if (c.runner == Runner::baseline)
            baseline_process(eq, buf.data(), c.frames, c.channels);
        else
            library_process(buf.data(), c.frames, c.channels);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    qv::eq_use_kernel(qv::EqKernel::automatic);
    if (!all_finite(buf)) state.SkipWithError("the signal overflowed during the run");
}

std::string case_name(const Case &c) {
    const std::string signal =
        c.signal == Signal::noise ? "" : std::string("/") + signal_name(c.signal);
    return std::string(format_name(c.format)) + "/" + runner_name(c.runner) +
           "/ch:" + std::to_string(c.channels) + "/frames:" + std::to_string(c.frames) + signal;
}

// One coefficient refresh: a gain change marks the coefficients stale and the
// next processing call with samples redesigns all eight bands. The call
// processes one frame; BM_one_frame measures that frame alone.
void BM_refresh(benchmark::State &state) {
    library_setup(Runner::library);
    float sample = 0.25f;
    double gain = 3.0;
    for (auto _ : state) {
        qveq_set_gain(0, gain);
        gain = -gain;
        qveq_process_f32(&sample, 1, 1);
        benchmark::DoNotOptimize(sample);
    }
}

void BM_one_frame(benchmark::State &state) {
    library_setup(Runner::library);
    float sample = 0.25f;
    for (auto _ : state) {
        qveq_process_f32(&sample, 1, 1);
        benchmark::DoNotOptimize(sample);
    }
}

// One evaluated response query, at frequencies spread over the audio band.
void BM_response_db(benchmark::State &state) {
    library_setup(Runner::library);
    double freq = 20.0, sum = 0.0;
    for (auto _ : state) {
        sum += qveq_response_db(freq);
        freq = freq < 20000.0 ? freq * 1.1 : 20.0;
    }
    benchmark::DoNotOptimize(sum);
}

// Core cycles per second, from a chain of dependent integer additions (one
// cycle each on every x86-64 core), since the time-stamp counter's nominal
// rate need not be the clock the core runs at. The fastest of a few tries.
double measure_core_clock() {
#if defined(__x86_64__)
    using clock = std::chrono::steady_clock;
    double best = 0.0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint64_t x = 0;
        const int rounds = 20000;
        const auto t0 = clock::now();
        for (int i = 0; i < rounds; ++i)
            __asm__ volatile(".rept 1000\n\taddq $1, %0\n\t.endr" : "+r"(x));
        const double secs = std::chrono::duration<double>(clock::now() - t0).count();
        best = std::max(best, rounds * 1000.0 / secs);
    }
    return best;
#else
    return benchmark::CPUInfo::Get().cycles_per_second;
#endif
}

// The floors: steps of one band's recurrence, and of eight band-vectors.
constexpr int64_t kFloorSteps = 100000;

void BM_floor_recurrence(benchmark::State &state, FloorIsa isa) {
    for (auto _ : state) floor_recurrence(isa, kFloorSteps);
}

void BM_floor_band_vectors(benchmark::State &state, FloorIsa isa) {
    for (auto _ : state) floor_band_vectors(isa, kFloorSteps);
}

const char *isa_name(FloorIsa isa) { return isa == FloorIsa::avx2 ? "avx2" : "sse2"; }

std::string floor_name(const char *what, FloorIsa isa) {
    return std::string("floor/") + what + "/" + isa_name(isa);
}

// Console output of the aggregates (of every run when there is one
// repetition), and the time of every repetition kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") shown.push_back(run);
                continue;
            }
            if (run.error_occurred || run.iterations == 0) {
                shown.push_back(run);
                continue;
            }
            const double secs = run.real_accumulated_time / static_cast<double>(run.iterations);
            g_seconds[run.run_name.function_name].push_back(secs);
            if (run.repetitions <= 1) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
};

// Median seconds per iteration of a benchmark, 0 when it did not run.
double median_seconds(const std::string &name) {
    auto it = g_seconds.find(name);
    if (it == g_seconds.end() || it->second.empty()) return 0.0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The floor of a kernel with `lanes` doubles per vector, in cycles per
// channel-sample for `channels` channels. The kernel runs the channels in
// groups of `lanes`, then 2, then 1 (eq_cascade.h); a group of L channels
// steps through one frame with 8 * L / lanes band-vectors in flight, so a
// step costs at least that many band-vector steps and at least one
// recurrence step. The loads and stores of the samples are left out.
struct Floor {
    double recurrence;  // cycles per recurrence step
    double band_vector; // cycles per band-vector step
};

double floor_cycles(const Floor &f, int lanes, int channels) {
    if (f.recurrence <= 0.0 || f.band_vector <= 0.0) return 0.0; // not measured
    double cycles = 0.0;
    for (int c = 0; c < channels;) {
        const int left = channels - c;
        const int group = left >= lanes ? lanes : left >= 2 ? 2 : 1;
        const double vectors = 8.0 * group / lanes;
        cycles += std::max(f.recurrence, vectors * f.band_vector);
        c += group;
    }
    return cycles / channels;
}

// Cycles per channel-sample of a case, 0 when it did not run.
double case_cycles(Format format, Runner runner, int channels, int frames, double hz,
                   Signal signal = Signal::noise) {
    const double t = median_seconds(case_name({format, runner, channels, frames, signal}));
    return t * hz / (static_cast<double>(frames) * channels);
}

void print_floors(const Floor &avx2, const Floor &sse2) {
    std::printf("Floors on this core (eq_floor.h), cycles per step: one band's recurrence "
                "%.2f (AVX2) %.2f (SSE2); eight band-vectors in flight %.2f per 4-lane vector "
                "(AVX2), %.2f per 2-lane vector (SSE2)\n",
                avx2.recurrence, sse2.recurrence, avx2.band_vector, sse2.band_vector);
}

// The table: per format and channel count, 1024-frame calls, cycles per
// channel-sample of the plain loop, of the library with the processor's
// kernel and with SSE2 alone, each with its floor, ratio to the floor and
// speed-up over the plain loop; the library's cost per sample relative to 8
// channels; int16 time over float32 time.
void print_table(const Floor &avx2, const Floor &sse2, double hz, bool wide, FILE *csv) {
    const int lanes = wide ? 4 : 2;
    const Floor &best = wide ? avx2 : sse2;
    std::printf("\ncycles per channel-sample, %d-frame calls (speed-up: plain loop time over "
                "library time)\n",
                kTableFrames);
    std::printf("%-4s %2s | %6s | %7s %6s %6s %7s %6s | %7s %6s %6s %7s | %7s\n", "fmt", "ch",
                "plain", wide ? "AVX2" : "kernel", "floor", "/floor", "speedup", "/8ch", "SSE2",
                "floor", "/floor", "speedup", "s16/f32");
    if (csv) std::fprintf(csv, "format,channels,library_cycles,sse2_cycles\n");
    for (Format format : {Format::f32, Format::s16}) {
        const double eight = case_cycles(format, Runner::library, kMaxChannels, kTableFrames, hz);
        for (int ch = 1; ch <= kMaxChannels; ++ch) {
            const double plain = case_cycles(format, Runner::baseline, ch, kTableFrames, hz);
            const double lib = case_cycles(format, Runner::library, ch, kTableFrames, hz);
            const double sse = case_cycles(format, Runner::library_sse2, ch, kTableFrames, hz);
            if (lib <= 0.0) continue;
            const double fl = floor_cycles(best, lanes, ch), fs = floor_cycles(sse2, 2, ch);
            // Speed-ups without the plain loop, ratios to a floor left out of the
            // run (a filtered run), print as 0.
            const double speedup = plain > 0.0 ? plain / lib : 0.0;
            std::printf("%-4s %2d | %6.1f | %7.2f %6.2f %5.2fx %6.2fx %5.2fx |",
                        format_name(format), ch, plain, lib, fl, fl > 0.0 ? lib / fl : 0.0, speedup,
                        lib / eight);
            if (sse > 0.0)
                std::printf(" %7.2f %6.2f %5.2fx %6.2fx |", sse, fs, fs > 0.0 ? sse / fs : 0.0,
                            plain > 0.0 ? plain / sse : 0.0);
            else
                std::printf(" %7s %6s %6s %7s |", "-", "-", "-", "-");
            const double f32 = case_cycles(Format::f32, Runner::library, ch, kTableFrames, hz);
            if (format == Format::s16 && f32 > 0.0) std::printf(" %6.2fx", lib / f32);
            std::printf("\n");
            if (csv) std::fprintf(csv, "%s,%d,%.4f,%.4f\n", format_name(format), ch, lib, sse);
        }
    }
}

void print_other_sizes(double hz) {
    std::printf("\nfloat32 speed-up over the plain loop by call size (cycles per channel-sample "
                "of the library)\n");
    for (int frames : kOtherFrames)
        for (int ch : kOtherChannels) {
            const double plain = case_cycles(Format::f32, Runner::baseline, ch, frames, hz);
            const double lib = case_cycles(Format::f32, Runner::library, ch, frames, hz);
            if (plain > 0.0 && lib > 0.0)
                std::printf("  %5d frames, %d ch: %5.2fx (%.2f)\n", frames, ch, plain / lib, lib);
        }
}

void print_parametric(double hz) {
    library_setup(Runner::library_parametric);
    std::printf("\nparametric layout, preamp %.2f dB, against %s (cycles per channel-sample of "
                "the library, %d-frame calls)\n",
                qveq_preamp_db(), kPreset, kTableFrames);
    for (Format format : {Format::f32, Format::s16})
        for (int ch : kOtherChannels) {
            const double preset = case_cycles(format, Runner::library, ch, kTableFrames, hz);
            const double param =
                case_cycles(format, Runner::library_parametric, ch, kTableFrames, hz);
            if (preset > 0.0 && param > 0.0)
                std::printf("  %s %d ch: %.2f against %.2f, %.3fx\n", format_name(format), ch,
                            param, preset, param / preset);
        }
}

// The quiet signals' rows: cycles per channel-sample of the library on each
// against the plain loop on the same, and the library's time on it relative
// to its time on noise. Then the share of channel-group blocks that
// committed their unflushed steady steps (fast), ran them again flushed
// (fallback) or ran flushed from the start (exact), per signal.
void print_quiet(double hz) {
    std::printf("\nsilence, a -200 dBFS tail and a decay (cycles per channel-sample, %d-frame "
                "calls; speed-up over the plain loop on the same signal)\n",
                kTableFrames);
    for (Format format : {Format::f32, Format::s16})
        for (Signal signal : kQuietSignals)
            for (int ch : kOtherChannels) {
                if (format == Format::s16 && signal == Signal::tail) continue;
                const double plain =
                    case_cycles(format, Runner::baseline, ch, kTableFrames, hz, signal);
                const double lib =
                    case_cycles(format, Runner::library, ch, kTableFrames, hz, signal);
                if (lib > 0.0 && plain > 0.0)
                    std::printf("  %s %-10s %d ch: %6.2f (%.2fx)\n", format_name(format),
                                signal_name(signal), ch, lib, plain / lib);
            }
    std::printf("\nfast-path hit rate (channel-group blocks with steady steps, float32, %d-frame "
                "calls, 2 and 8 channels): fast / fallback / exact\n",
                kTableFrames);
    for (Signal signal : {Signal::noise, Signal::silence, Signal::tail, Signal::decay}) {
        std::printf("  %-10s", signal_name(signal));
        for (int ch : {2, 8}) {
            library_setup(Runner::library);
            qveq_reset_state();
            const int calls = 16;
            std::vector<float> buf =
                make_input<float>(static_cast<std::size_t>(kTableFrames) * ch * calls, signal);
            qv::eq_reset_speculation_counts();
            for (int k = 0; k < calls; ++k)
                library_process(buf.data() + static_cast<std::size_t>(k) * kTableFrames * ch,
                                kTableFrames, ch);
            const qv::EqSpeculationCounts n = qv::eq_speculation_counts();
            const double all = static_cast<double>(n.fast + n.fallback + n.exact);
            if (all > 0.0)
                std::printf("  %d ch: %5.1f%% / %5.1f%% / %5.1f%%", ch, 100.0 * n.fast / all,
                            100.0 * n.fallback / all, 100.0 * n.exact / all);
        }
        std::printf("\n");
    }
}

void print_summary(double hz_before, double hz_after, const char *csv_path) {
    // Contention can only make the chain of additions look slower, so the
    // faster of the two measurements is the clock.
    const double hz = std::max(hz_before, hz_after);
    auto steps = [&](const char *what, FloorIsa isa) {
        return median_seconds(floor_name(what, isa)) * hz / kFloorSteps;
    };
    const Floor avx2{steps("recurrence", FloorIsa::avx2),
                     steps("band_vectors", FloorIsa::avx2) / 8.0};
    const Floor sse2{steps("recurrence", FloorIsa::sse2),
                     steps("band_vectors", FloorIsa::sse2) / 8.0};
    const bool wide = qv::eq_kernel_in_use() == qv::EqKernel::avx2;
    std::printf("\nEqualizer, %d Hz, %s engaged; library kernel %s; core clock %.2f GHz "
                "(measured before and after: %.2f, %.2f); medians of the repetitions\n",
                kRate, kPreset, qv::eq_kernel_name(qv::eq_kernel_in_use()), hz / 1e9,
                hz_before / 1e9, hz_after / 1e9);
    print_floors(avx2, sse2);
    FILE *csv = csv_path ? std::fopen(csv_path, "w") : nullptr;
    print_table(avx2, sse2, hz, wide, csv);
    if (csv) std::fclose(csv);
    print_other_sizes(hz);
    print_parametric(hz);
    print_quiet(hz);
    const double refresh = median_seconds("BM_refresh"), frame = median_seconds("BM_one_frame");
    const double response = median_seconds("BM_response_db");
    if (refresh > 0.0 && frame > 0.0)
        std::printf("coefficient refresh: %.0f ns (%.0f cycles; gain change plus one frame "
                    "%.0f ns, one frame alone %.0f ns)\n",
                    (refresh - frame) * 1e9, (refresh - frame) * hz, refresh * 1e9, frame * 1e9);
    if (response > 0.0)
        std::printf("qveq_response_db: %.0f ns (%.0f cycles)\n", response * 1e9, response * hz);
}

bool has_flag(int argc, char **argv, const char *prefix) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<Case> cases;
    for (Format format : {Format::f32, Format::s16})
        for (int channels = 1; channels <= kMaxChannels; ++channels)
            for (Runner runner : {Runner::baseline, Runner::library, Runner::library_sse2})
                cases.push_back({format, runner, channels, kTableFrames});
    for (int frames : kOtherFrames)
        for (int channels : kOtherChannels)
            for (Runner runner : {Runner::baseline, Runner::library})
                cases.push_back({Format::f32, runner, channels, frames});
    for (Format format : {Format::f32, Format::s16})
        for (int channels : kOtherChannels)
            cases.push_back({format, Runner::library_parametric, channels, kTableFrames});
    for (Format format : {Format::f32, Format::s16})
        for (Signal signal : kQuietSignals)
            for (int channels : kOtherChannels)
                for (Runner runner : {Runner::baseline, Runner::library}) {
                    if (format == Format::s16 && signal == Signal::tail) continue;
                    cases.push_back({format, runner, channels, kTableFrames, signal});
                }
    for (const Case &c : cases) {
        auto *b = benchmark::RegisterBenchmark(case_name(c).c_str(), [c](benchmark::State &st) {
            if (c.format == Format::f32)
                run_processing<float>(st, c);
            else
                run_processing<int16_t>(st, c);
        });
        b->Unit(benchmark::kMicrosecond);
    }
#if defined(__x86_64__)
    for (FloorIsa isa : {FloorIsa::avx2, FloorIsa::sse2}) {
        if (isa == FloorIsa::avx2 && !qv::eq_kernel_supported(qv::EqKernel::avx2)) continue;
        benchmark::RegisterBenchmark(floor_name("recurrence", isa).c_str(), BM_floor_recurrence,
                                     isa);
        benchmark::RegisterBenchmark(floor_name("band_vectors", isa).c_str(), BM_floor_band_vectors,
                                     isa);
    }
#endif
    benchmark::RegisterBenchmark("BM_refresh", BM_refresh);
    benchmark::RegisterBenchmark("BM_one_frame", BM_one_frame);
    benchmark::RegisterBenchmark("BM_response_db", BM_response_db);

    // Our own flag, then the defaults: repetitions interleaved at random.
    const char *csv_path = nullptr;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--qv_summary_csv=", 17) == 0)
            csv_path = argv[i] + 17;
        else
            args.push_back(argv[i]);
    }
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(kDefaultRepetitions);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string min_time = "--benchmark_min_time=0.1";
    if (!has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
    if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving"))
        args.push_back(interleave.data());
    if (!has_flag(argc, argv, "--benchmark_min_time")) args.push_back(min_time.data());
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    const double hz_before = measure_core_clock();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(hz_before, measure_core_clock(), csv_path);
    benchmark::Shutdown();
    return 0;
}
