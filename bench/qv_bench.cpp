// Equalizer benchmarks: throughput of qveq_process_f32 and qveq_process_s16
// against the plain per-sample cascade of eq_baseline.cpp, measured in the
// same run, plus the cost of a coefficient refresh and of a response query.
//
// Every processing benchmark first checks that the library and the baseline
// produce the same output bit for bit, so the ratios compare equal work. After
// the run a summary prints, per format, channel count and buffer size, the
// samples per second of each, the library's speed-up over the baseline and its
// cycles per sample at the measured core clock. The ratios use the fastest
// repetition of each benchmark (run with --benchmark_repetitions=N on a noisy
// machine).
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
#include "qveq.h"
#include "qveq_internal.h"

namespace {

constexpr int kRate = 48000;
constexpr const char *kPreset = "PS_rock";
constexpr int kChannelCounts[] = {1, 2, 6, 8};
constexpr int kFrameCounts[] = {64, 256, 1024, 65536};

// The buffer is processed in place, so every iteration runs the previous
// output again, and the history carries on: boosted bands grow the signal by
// up to about 1.7 times per pass, and left alone it would overflow and time
// the non-finite path. Every kRefreshEvery iterations the input is restored
// and the history cleared, often enough to keep the samples within about 100
// times the input and rarely enough that it costs next to nothing.
constexpr int kRefreshEvery = 8;

enum class Format { f32, s16 };
enum class Runner { baseline, library, library_sse2 };

const char *format_name(Format f) { return f == Format::f32 ? "f32" : "s16"; }

const char *runner_name(Runner r) {
    switch (r) {
    case Runner::baseline:
        return "baseline";
    case Runner::library:
        return "library";
    case Runner::library_sse2:
        return "library_sse2";
    }
    return "?";
}

struct Case {
    Format format;
    Runner runner;
    int channels;
    int frames;
};

// Fastest seconds per iteration seen for each benchmark, by name.
std::map<std::string, double> g_best_seconds;

template <class T> std::vector<T> make_input(std::size_t n);

template <> std::vector<float> make_input<float>(std::size_t n) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float &s : v) s = dist(rng);
    return v;
}

template <> std::vector<int16_t> make_input<int16_t>(std::size_t n) {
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

void baseline_setup(BaselineEq &eq) {
    library_setup(Runner::library);
    double gains[8];
    for (int b = 0; b < 8; ++b) gains[b] = qveq_get_gain(b);
    baseline_init(eq, gains, kRate);
}

bool all_finite(const std::vector<float> &v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}
bool all_finite(const std::vector<int16_t> &) { return true; }

// Runs a few buffers through both from silence and compares every bit.
template <class T>
bool outputs_agree(Runner runner, const std::vector<T> &input, int frames, int channels) {
    BaselineEq eq;
    baseline_setup(eq);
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
    const std::vector<T> input = make_input<T>(n);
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
    return std::string(format_name(c.format)) + "/" + runner_name(c.runner) +
           "/ch:" + std::to_string(c.channels) + "/frames:" + std::to_string(c.frames);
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
// rate need not be the clock the core runs at.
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

// Console output as usual, and the fastest time of every benchmark kept for
// the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const double secs = run.real_accumulated_time / static_cast<double>(run.iterations);
            const std::string name = run.run_name.function_name;
            auto it = g_best_seconds.find(name);
            if (it == g_best_seconds.end() || secs < it->second) g_best_seconds[name] = secs;
        }
    }
};

double best_seconds(const std::string &name) {
    auto it = g_best_seconds.find(name);
    return it == g_best_seconds.end() ? 0.0 : it->second;
}

// Per format, channel count and buffer size: millions of samples per second
// of the baseline, the library (kernel of the processor's choice) and the
// library held to SSE2; the library's speed-up over the baseline; cycles per
// sample; and, on int16 rows, the library's int16 speed over its float32
// speed for the same channels and frames.
void print_summary(const std::vector<Case> &cases, double hz) {
    std::printf("\nEqualizer, %d Hz, %s engaged; library kernel %s; core clock %.2f GHz "
                "(measured); Msamples/s and cycles/sample from the fastest repetition\n",
                kRate, kPreset, qv::eq_kernel_name(qv::eq_kernel_in_use()), hz / 1e9);
    std::printf("%-4s %2s %6s | %8s %8s %8s | %8s %8s | %6s %6s %6s | %7s\n", "fmt", "ch", "frames",
                "baseline", "library", "sse2", "lib/base", "sse2/bas", "cyc b", "cyc l", "cyc s",
                "s16/f32");
    auto seconds = [](const Case &c, Runner r, Format f) {
        Case k = c;
        k.runner = r;
        k.format = f;
        return best_seconds(case_name(k));
    };
    for (const Case &c : cases) {
        if (c.runner != Runner::baseline) continue;
        const double samples = static_cast<double>(c.frames) * c.channels;
        const double tb = seconds(c, Runner::baseline, c.format);
        const double tl = seconds(c, Runner::library, c.format);
        const double ts = seconds(c, Runner::library_sse2, c.format);
        if (tb <= 0.0 || tl <= 0.0) continue;
        auto rate = [&](double t) { return t > 0.0 ? samples / t / 1e6 : 0.0; };
        auto cycles = [&](double t) { return t > 0.0 ? t * hz / samples : 0.0; };
        std::printf("%-4s %2d %6d | %8.1f %8.1f %8.1f | %7.2fx %7.2fx | %6.1f %6.1f %6.1f |",
                    format_name(c.format), c.channels, c.frames, rate(tb), rate(tl), rate(ts),
                    tb / tl, ts > 0.0 ? tb / ts : 0.0, cycles(tb), cycles(tl), cycles(ts));
        const double tf = seconds(c, Runner::library, Format::f32);
        if (c.format == Format::s16 && tf > 0.0) std::printf(" %6.2fx", tf / tl);
        std::printf("\n");
    }
    const double refresh = best_seconds("BM_refresh"), frame = best_seconds("BM_one_frame");
    const double response = best_seconds("BM_response_db");
    if (refresh > 0.0 && frame > 0.0)
        std::printf("coefficient refresh: %.0f ns (%.0f cycles; gain change plus one frame "
                    "%.0f ns, one frame alone %.0f ns)\n",
                    (refresh - frame) * 1e9, (refresh - frame) * hz, refresh * 1e9, frame * 1e9);
    if (response > 0.0)
        std::printf("qveq_response_db: %.0f ns (%.0f cycles)\n", response * 1e9, response * hz);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<Case> cases;
    for (Format format : {Format::f32, Format::s16})
        for (int channels : kChannelCounts)
            for (int frames : kFrameCounts)
                for (Runner runner : {Runner::baseline, Runner::library, Runner::library_sse2})
                    cases.push_back({format, runner, channels, frames});
    for (const Case &c : cases) {
        auto *b = benchmark::RegisterBenchmark(case_name(c).c_str(), [c](benchmark::State &st) {
            if (c.format == Format::f32)
                run_processing<float>(st, c);
            else
                run_processing<int16_t>(st, c);
        });
        b->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_refresh", BM_refresh);
    benchmark::RegisterBenchmark("BM_one_frame", BM_one_frame);
    benchmark::RegisterBenchmark("BM_response_db", BM_response_db);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(cases, measure_core_clock());
    benchmark::Shutdown();
    return 0;
}
