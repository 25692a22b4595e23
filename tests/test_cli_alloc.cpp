/*
 * test_cli_alloc.cpp - the qv tool when memory runs out.
 *
 * Each case runs one command that writes files, first as it is (the
 * reference: its outputs, its standard output and how many allocations
 * each of its processes makes), then again and again with one allocation
 * failing, the Nth after main() starts (tests/fail_malloc.c, preloaded).
 * N takes every value at the start (command-line parsing) and near the end
 * (the command's own work) and a fixed stride between, up to one past the
 * last allocation. Every run must end as a failure for want of memory
 * should:
 *   - an exit, not a signal; the exceptions are crashes inside libsndfile
 *     and the codecs it uses, which the failed allocation's caller and the
 *     crash's stack (written by the preloaded library) prove to be theirs;
 *   - the reference's exit status, or 1;
 *   - with status 1 every output as it was before the run (absent, or its
 *     old contents); with the reference's status every output complete,
 *     byte for byte the reference's, and the same standard output unless a
 *     warning says the report failed. libsndfile and libFLAC drop a tag
 *     they had no memory for without a word, and libsndfile's FLAC encoder
 *     then prints on standard output: with their failed allocation as the
 *     proof, the same samples and the reference's lines among others pass;
 *   - no temporary (".qv-...") anywhere, even after a crash;
 *   - every line on standard error starting with "qv: ", in words rather
 *     than "std::bad_alloc".
 * A batch exits 1 when a file failed: the files its last line names are as
 * they were, every other output is complete.
 *
 * A sanitizer build or valgrind replaces malloc: there the sweep is skipped
 * and says so.
 */
#include "cli_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

extern char **environ;

namespace fs = std::filesystem;
using qvtest::contains;
using qvtest::read_file;
using qvtest::RunResult;
using qvtest::write_file;

namespace {

/* ------------------------------------------------------------------------
 * The cases
 * ---------------------------------------------------------------------- */

struct SweepCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;     /* the files the command writes */
    std::vector<std::string> old_outputs; /* of those, the ones that exist before */
    bool batch = false;                   /* outputs are d/<input's name> */
};

/* Inputs every case finds: in.wav, a.wav and b.wav (tagged 16-bit WAV),
 * p.json (a profile), eq.txt (a parametric text with a line it warns about)
 * and the directory d. */
const SweepCase k_cases[] = {
    /* --rate 8000 leaves two bands inactive: the note about them is
     * formatted after the output is in place. */
    {"EqWavOverAnOldFile",
     {"eq", "in.wav", "out.wav", "--preset", "PS_rock", "--rate", "8000"},
     {"out.wav"},
     {"out.wav"}},
    {"EqWavToNewFlac", {"eq", "in.wav", "out.flac", "--gain", "0=6"}, {"out.flac"}, {}},
    {"EqParametric",
     {"eq", "in.wav", "out.wav", "--parametric", "eq.txt", "--band", "1=highpass:30:0.7"},
     {"out.wav"},
     {}},
    {"ToneOverAnOldFile",
     {"tone", "tone.wav", "--seconds", "0.05", "--channels", "1"},
     {"tone.wav"},
     {"tone.wav"}},
    {"CurveSvg",
     {"curve", "--preset", "PS_pop", "--points", "12", "--svg", "c.svg"},
     {"c.svg"},
     {}},
    {"ProfileSet", {"profile", "set", "p.json", "AudioBitrate=128000"}, {"p.json"}, {"p.json"}},
    {"Batch",
     {"eq", "--out-dir", "d", "--preset", "PS_rock", "a.wav", "b.wav"},
     {"d/a.wav", "d/b.wav"},
     {"d/a.wav"},
     true},
    /* Parsing alone: a usage error (status 2) and --help (status 0). */
    {"UsageError", {"curve", "--points", "1", "--svg", "c.svg"}, {"c.svg"}, {}},
    {"Help", {"eq", "--help"}, {}, {}},
};

void PrintTo(const SweepCase &c, std::ostream *out) { *out << c.name; }

/* The libraries whose own crashes on a failed allocation are theirs to fix:
 * qv passes nothing wrong, it only gets no answer. */
const char *const k_foreign_libraries[] = {"libsndfile.so",   "libFLAC.so",  "libvorbis.so",
                                           "libvorbisenc.so", "libogg.so",   "libopus.so",
                                           "libmp3lame.so",   "libmpg123.so"};

/* N = 1 .. k_dense_head, then every k_stride-th, then every N of the last
 * k_dense_tail and one past the last allocation (which fails nothing). */
constexpr unsigned long k_dense_head = 150;
constexpr unsigned long k_dense_tail = 220;
constexpr unsigned long k_stride = 9;
/* A case stops sampling after this long, on a machine far slower than
 * this one; the note says so. */
constexpr auto k_case_budget = std::chrono::seconds(25);

/* QV_ALLOC_SWEEP_EVERY=1 tries every N without a time budget, for a longer
 * look by hand. */
bool all_points_wanted() {
    const char *every = std::getenv("QV_ALLOC_SWEEP_EVERY");
    return every && std::strcmp(every, "1") == 0;
}

std::vector<unsigned long> schedule(unsigned long last) {
    bool all = all_points_wanted();
    std::vector<unsigned long> n;
    unsigned long tail = last > k_dense_tail ? last - k_dense_tail : 1;
    for (unsigned long i = 1; i <= last + 1; ++i)
        if (all || i <= k_dense_head || i >= tail || i % k_stride == 0) n.push_back(i);
    return n;
}

/* ------------------------------------------------------------------------
 * The preloaded library's report
 * ---------------------------------------------------------------------- */

/* Its lines, "PID count C", "PID fail N STACK", "PID signal S STACK". */
struct Report {
    unsigned long most = 0;                 /* the largest count of a process */
    std::map<long, std::string> failure_of; /* pid -> the failed allocation's stack */
    std::map<long, std::string> crash_of;   /* pid -> the stack where a signal ended it */
    bool failed() const { return !failure_of.empty(); }
};

Report read_report(const fs::path &file) {
    Report r;
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        long pid = 0;
        std::string kind;
        unsigned long number = 0;
        words >> pid >> kind >> number;
        std::string rest;
        std::getline(words, rest);
        if (kind == "count") r.most = std::max(r.most, number);
        if (kind == "fail") r.failure_of[pid] = rest;
        if (kind == "signal") r.crash_of[pid] = rest;
    }
    return r;
}

/* The module of the first frame of `stack` that is neither the preloaded
 * library nor libc (the handler, the signal trampoline, memcpy and the
 * like): the code that crashed or called the allocator. */
std::string culprit(const std::string &stack) {
    std::istringstream frames(stack);
    for (std::string frame; frames >> frame;) {
        std::string module = frame.substr(0, frame.find("+0x"));
        if (module != "fail_malloc.so" && module.rfind("libc.so", 0) != 0) return module;
    }
    return "";
}

bool is_foreign(const std::string &module) {
    for (const char *library : k_foreign_libraries)
        if (module.rfind(library, 0) == 0) return true;
    return false;
}

/* Whether the allocation that failed in process `pid` was one of those
 * libraries'. */
bool failed_in_foreign_code(const Report &r, long pid) {
    auto found = r.failure_of.find(pid);
    return found != r.failure_of.end() && is_foreign(culprit(found->second));
}

/* Whether one in any process was. */
bool failed_in_foreign_code(const Report &r) {
    for (const auto &[pid, stack] : r.failure_of)
        if (failed_in_foreign_code(r, pid)) return true;
    return false;
}

/* Whether `out` holds every line of `reference`, in order, and more. */
bool has_every_line_of(const std::string &out, const std::string &reference) {
    std::istringstream wanted(reference), got(out);
    std::string line;
    for (std::string want; std::getline(wanted, want);) {
        while (std::getline(got, line) && line != want) {
        }
        if (line != want) return false;
    }
    return true;
}

/* ------------------------------------------------------------------------
 * Running qv with the library preloaded
 * ---------------------------------------------------------------------- */

bool under_valgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return (preload && std::strstr(preload, "vgpreload")) ||
           contains(read_file("/proc/self/maps"), "vgpreload");
}

std::vector<std::string> environment_failing_at(unsigned long n, const fs::path &report) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("QV_FAIL_ALLOC", 0) == 0) continue;
        env.push_back(entry);
    }
#ifdef QV_FAIL_MALLOC_LIBRARY
    env.push_back(std::string("LD_PRELOAD=") + QV_FAIL_MALLOC_LIBRARY);
#endif
    env.push_back("QV_FAIL_ALLOC_REPORT=" + report.string());
    if (n > 0) env.push_back("QV_FAIL_ALLOC=" + std::to_string(n));
    return env;
}

void write_tagged_wav(const fs::path &path, double hz) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_set_string(f, SF_STR_TITLE, "a title that is longer than a short string");
    sf_set_string(f, SF_STR_ARTIST, "qv tests");
    std::vector<int16_t> samples(2 * 2205);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(12000 * std::sin(hz * 2 * M_PI * (i / 2) / 44100.0));
    sf_writef_short(f, samples.data(), 2205);
    sf_close(f);
}

/* Every name under `dir` that starts with ".qv-". */
std::vector<std::string> temporaries(const fs::path &dir) {
    std::vector<std::string> found;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().rfind(".qv-", 0) == 0)
            found.push_back(fs::relative(e.path(), dir).string());
    return found;
}

std::optional<std::string> contents(const fs::path &file) {
    if (!fs::exists(fs::symlink_status(file))) return std::nullopt;
    return read_file(file);
}

/* Whether two audio files hold the same samples in the same format (their
 * tags aside). */
bool same_audio(const fs::path &a, const fs::path &b) {
    SF_INFO info_a{}, info_b{};
    std::vector<float> samples_a = qvtest::read_audio<float>(a, &info_a);
    std::vector<float> samples_b = qvtest::read_audio<float>(b, &info_b);
    return info_a.format != 0 && info_a.format == info_b.format &&
           info_a.channels == info_b.channels && info_a.samplerate == info_b.samplerate &&
           info_a.frames == info_b.frames && samples_a == samples_b;
}

/* The inputs a batch's last line names as failed: "qv: 1 of 2 files
 * failed: a.wav, b.wav (...)". Empty when there is no such line. */
std::optional<std::vector<std::string>> batch_failures(const std::string &err) {
    std::string::size_type at = err.find(" files failed: ");
    if (at == std::string::npos) at = err.find(" file failed: ");
    if (at == std::string::npos) return std::nullopt;
    std::string names = err.substr(err.find(':', at) + 2);
    names = names.substr(0, names.find('\n'));
    std::vector<std::string> inputs;
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        inputs.push_back(name.substr(0, name.find(' ')));
    }
    return inputs;
}

class AllocationSweep : public qvtest::CliTest, public ::testing::WithParamInterface<SweepCase> {
  protected:
    void SetUp() override {
        qvtest::CliTest::SetUp();
#ifndef QV_FAIL_MALLOC_LIBRARY
        GTEST_SKIP() << "sanitizer build: its allocator replaces malloc, so no allocation can be "
                        "made to fail from outside";
#endif
        if (under_valgrind())
            GTEST_SKIP() << "under valgrind, which replaces malloc: no allocation can be made to "
                            "fail from outside";
        write_tagged_wav(path("in.wav"), 440);
        write_tagged_wav(path("a.wav"), 330);
        write_tagged_wav(path("b.wav"), 550);
        fs::create_directory(dir_ / "d");
        RunResult profile = qv({"profile", "new", "--set", "ProfileName=Phone"});
        ASSERT_EQ(profile.status, 0) << profile.err;
        write_file(path("p.json"), profile.out);
        write_file(path("eq.txt"), "Preamp: -6 dB\nFilter 1: ON LSC Fc 80 Hz Gain 6 dB Q 0.7\n"
                                   "Channel: L\n");
        for (const std::string &name : GetParam().old_outputs)
            if (name != "p.json") write_file(path(name), "the old contents of " + name + "\n");
        for (const std::string &name : GetParam().outputs) before_[name] = contents(dir_ / name);
    }

    /* Puts every output back as it was before the first run. */
    void restore() {
        for (const auto &[name, old] : before_) {
            fs::remove(dir_ / name);
            if (old) write_file(dir_ / name, *old);
        }
    }

    RunResult run_failing_at(unsigned long n) {
        fs::remove(report_file());
        return qvtest::run_program(dir_, QV_CLI_PATH, GetParam().args,
                                   environment_failing_at(n, report_file()));
    }

    fs::path report_file() const { return dir_ / ".alloc-report"; }

    std::map<std::string, std::optional<std::string>> before_;
};

TEST_P(AllocationSweep, EndsCleanlyWhicheverAllocationFails) {
    const SweepCase &c = GetParam();
    RunResult reference = run_failing_at(0);
    Report counted = read_report(report_file());
    ASSERT_TRUE(reference.exited()) << reference.err;
    ASSERT_GT(counted.most, 0u) << "the preloaded library counted nothing";
    std::map<std::string, std::optional<std::string>> wanted;
    for (const std::string &name : c.outputs) wanted[name] = contents(dir_ / name);
    if (reference.status == 0) {
        for (const auto &[name, text] : wanted) ASSERT_TRUE(text) << name << " not written";
    }
    fs::path kept = dir_ / ".reference";
    fs::create_directory(kept);
    for (const auto &[name, text] : wanted)
        if (text) write_file(kept / fs::path(name).filename(), *text);

    auto start = std::chrono::steady_clock::now();
    std::vector<unsigned long> points = schedule(counted.most);
    std::size_t runs = 0;
    std::vector<std::string> foreign_crashes, tags_lost, printed;
    for (unsigned long n : points) {
        if (!all_points_wanted() && std::chrono::steady_clock::now() - start > k_case_budget) {
            std::cout << "note: " << c.name << ": stopped after " << runs << " of " << points.size()
                      << " runs (time budget)\n";
            break;
        }
        restore();
        RunResult r = run_failing_at(n);
        Report report = read_report(report_file());
        ++runs;
        std::string where = std::string(c.name) + ", allocation " + std::to_string(n) + ":\n";
        for (const auto &[pid, stack] : report.failure_of)
            where += "pid " + std::to_string(pid) + ":" + stack + "\n";
        where += "stderr: " + r.err;
        EXPECT_EQ(temporaries(dir_), std::vector<std::string>{}) << where;
        for (const auto &[pid, stack] : report.crash_of) {
            std::string crashed_in = culprit(stack);
            bool foreign = is_foreign(crashed_in) && failed_in_foreign_code(report, pid);
            EXPECT_TRUE(foreign) << "a crash in " << crashed_in << ":" << stack << "\n" << where;
            if (foreign) {
                foreign_crashes.push_back(std::to_string(n) + " (" + crashed_in + ")");
                std::cout << c.name << ", allocation " << n << ": failed in"
                          << report.failure_of[pid] << "\n  crashed in" << stack << "\n";
            }
        }
        if (!r.exited()) {
            EXPECT_FALSE(report.crash_of.empty()) << "killed without a crash; " << where;
            for (const auto &[name, old] : before_)
                EXPECT_EQ(contents(dir_ / name), old) << name << " changed by a crash; " << where;
            continue;
        }
        EXPECT_TRUE(r.status == reference.status || r.status == 1)
            << "exit status " << r.status << "; " << where;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.rfind("qv: ", 0) == 0 && !contains(line, "bad_alloc"))
                << "line \"" << line << "\"; " << where;

        std::optional<std::vector<std::string>> failed_inputs;
        if (c.batch && r.status == 1) failed_inputs = batch_failures(r.err);
        for (const auto &[name, old] : before_) {
            std::optional<std::string> now = contents(dir_ / name);
            bool complete = now == wanted[name];
            bool untouched = now == old;
            /* libsndfile and libFLAC go on without a tag they had no memory
             * for, and say nothing: the samples are all there. */
            if (now && !complete && !untouched && failed_in_foreign_code(report) &&
                same_audio(dir_ / name, kept / fs::path(name).filename())) {
                tags_lost.push_back(std::to_string(n) + " (" + name + ")");
                complete = true;
            }
            if (r.status == reference.status && r.status != 1) {
                EXPECT_TRUE(complete) << name << " is not the reference's; " << where;
            } else if (!c.batch) {
                EXPECT_TRUE(untouched) << name << " changed although qv failed; " << where;
            } else if (failed_inputs) {
                bool named = false;
                for (const std::string &in : *failed_inputs) named |= "d/" + in == name;
                EXPECT_TRUE(named ? untouched : complete)
                    << name << (named ? " named as failed but changed; " : " not complete; ")
                    << where << "\nstdout: " << r.out;
            } else {
                EXPECT_TRUE(untouched || complete) << name << " is half written; " << where;
            }
        }
        /* libsndfile's FLAC encoder prints its own failures on standard
         * output, among qv's. */
        if (r.status == reference.status && r.out != reference.out) {
            bool foreign =
                failed_in_foreign_code(report) && has_every_line_of(r.out, reference.out);
            if (foreign) printed.push_back(std::to_string(n));
            EXPECT_TRUE(foreign || contains(r.err, "report failed")) << "standard output differs:\n"
                                                                     << r.out << "instead of\n"
                                                                     << reference.out << where;
        }
        if (!report.failed()) break; /* past the last allocation */
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << c.name << ": " << counted.most << " allocations, " << runs << " runs in "
              << seconds << " s";
    if (!foreign_crashes.empty()) {
        std::cout << "; crashes inside libraries at";
        for (const std::string &crash : foreign_crashes) std::cout << " " << crash;
    }
    if (!tags_lost.empty()) {
        std::cout << "; tags lost inside libraries at";
        for (const std::string &loss : tags_lost) std::cout << " " << loss;
    }
    if (!printed.empty()) {
        std::cout << "; libraries printed on standard output at";
        for (const std::string &at : printed) std::cout << " " << at;
    }
    std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Commands, AllocationSweep, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<SweepCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
