/* qv with parametric bands: --band, --parametric FILE, qv presets
 * --parametric, and how qv curve lists and draws band types. Outputs are
 * compared with the library's own processing of the same setting. */
#include "cli_support.h"

#include "qv_common.h"
#include "qveq.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

constexpr double k_pi = 3.141592653589793;
constexpr int k_wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

/* Sines of equal amplitude at `freqs`, 16-bit, mono. */
std::vector<int16_t> sines(std::size_t frames, int rate, const std::vector<double> &freqs) {
    std::vector<int16_t> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (double f : freqs) v += 0.12 * std::sin(2.0 * k_pi * f * i / rate);
        s[i] = static_cast<int16_t>(std::lrint(v * 32767.0));
    }
    return s;
}

/* The amplitude of the component at `hz` over samples [from, from + n), for
 * n a whole number of its periods. */
double amplitude(const std::vector<int16_t> &s, int rate, double hz, std::size_t from,
                 std::size_t n) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        re += s[from + i] * std::cos(2.0 * k_pi * hz * i / rate);
        im += s[from + i] * std::sin(2.0 * k_pi * hz * i / rate);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(n);
}

/* What the library makes of `in` with the equalizer as it is set up now. */
std::vector<int16_t> library_output(std::vector<int16_t> in, int rate) {
    EXPECT_EQ(qveq_set_sample_rate(rate), OK);
    qveq_reset_state();
    EXPECT_EQ(qveq_process_s16(in.data(), static_cast<int32_t>(in.size()), 1), OK);
    return in;
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

using CliParametricTest = CliTest;

/* The bass boost of the README on a real file: +6 dB below 100 Hz, the mids
 * left alone, exactly the library's samples. */
TEST_F(CliParametricTest, LowShelfBoostsTheBass) {
    const int rate = 48000;
    std::vector<int16_t> in = sines(2 * rate, rate, {30.0, 1000.0});
    write_audio(path("in.wav"), k_wav16, 1, rate, in);
    RunResult r = qv({"eq", "in.wav", "out.wav", "--band", "0=lowshelf:100:0.7:+6"});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    std::vector<int16_t> out = read_audio<int16_t>(path("out.wav"), &info);

    ASSERT_EQ(qveq_set_preset("PS_none"), OK);
    ASSERT_EQ(qveq_set_band(0, QVEQ_BAND_LOW_SHELF, 100.0, 0.7, 6.0), OK);
    EXPECT_EQ(out, library_output(in, rate));
    /* The second second, after the filter has settled. */
    const double bass = 20.0 * std::log10(amplitude(out, rate, 30.0, rate, rate) /
                                          amplitude(in, rate, 30.0, rate, rate));
    const double mids = 20.0 * std::log10(amplitude(out, rate, 1000.0, rate, rate) /
                                          amplitude(in, rate, 1000.0, rate, rate));
    EXPECT_NEAR(bass, 5.95, 0.05);
    EXPECT_NEAR(mids, 0.0, 0.01);
}

/* A text file (or standard input) is what the library loads from it, its
 * preamp included; --preamp takes the text preamp's place. */
TEST_F(CliParametricTest, ParametricFileIsTheLibrarysLayout) {
    const int rate = 44100;
    const std::string text = "Preamp: -6 dB\n"
                             "Filter 1: ON LSC Fc 80 Hz Gain 6 dB Q 0.7\n"
                             "Filter 2: ON PK Fc 3000 Hz Gain -2.5 dB Q 2\n"
                             "Filter 3: ON HP Fc 20 Hz\n";
    write_file(path("eq.txt"), text);
    std::vector<int16_t> in = sines(rate / 2, rate, {40.0, 3000.0});
    write_audio(path("in.wav"), k_wav16, 1, rate, in);
    ASSERT_EQ(qveq_load_parametric(text.c_str()), OK);
    const std::vector<int16_t> want = library_output(in, rate);

    RunResult r = qv({"eq", "in.wav", "out.wav", "--parametric", "eq.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "PS_custom")) << r.out;
    EXPECT_TRUE(contains(r.out, "preamp -6.00 dB, from the parametric text\n")) << r.out;
    SF_INFO info{};
    EXPECT_EQ(read_audio<int16_t>(path("out.wav"), &info), want);

    Streams streams;
    streams.stdin_from_pipe = true;
    streams.stdin_data = text;
    streams.stdout_path = path("stdout");
    streams.stderr_path = path("stderr");
    r = run_wired(dir_, {QV_CLI_PATH, "eq", "in.wav", "piped.wav", "--parametric", "-"}, streams);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_audio<int16_t>(path("piped.wav"), &info), want);

    r = qv({"eq", "in.wav", "pre.wav", "--parametric", "eq.txt", "--preamp", "-3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "preamp -3.00 dB\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "from the parametric text")) << r.out;
}

/* qv presets --parametric prints a text that gives the preset's output bit
 * for bit. */
TEST_F(CliParametricTest, PresetAsTextGivesThePresetsOutput) {
    RunResult text = qv({"presets", "--parametric", "PS_rock"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("Preamp: 0 dB\nFilter 1: ON PK Fc 400 Hz Gain 4 dB Q 0.8\n", 0), 0u)
        << text.out;
    write_file(path("rock.txt"), text.out);
    write_audio(path("in.wav"), k_wav16, 1, 44100, sines(8000, 44100, {100.0, 500.0, 5000.0}));
    ASSERT_EQ(qv({"eq", "in.wav", "a.wav", "--preset", "PS_rock"}).status, 0);
    ASSERT_EQ(qv({"eq", "in.wav", "b.wav", "--parametric", "rock.txt"}).status, 0);
    SF_INFO info{};
    EXPECT_EQ(read_audio<int16_t>(path("a.wav"), &info), read_audio<int16_t>(path("b.wav"), &info));

    RunResult bad = qv({"presets", "--parametric", "PS_nope"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "qv: --parametric PS_nope: ERR_NO_SUCH_PRESET (qv presets lists them)\n");
}

/* What the file holds is judged when the command runs (exit status 1), what
 * the command line shows at once (exit status 2); no output either way. A
 * line not understood is a warning. */
TEST_F(CliParametricTest, ParametricInputsThatFail) {
    write_audio(path("in.wav"), k_wav16, 1, 44100, sines(1000, 44100, {100.0}));
    std::string nine;
    for (int i = 1; i <= 9; ++i)
        nine += "Filter " + std::to_string(i) + ": ON PK Fc 100 Hz Gain 1 dB Q 1\n";
    write_file(path("nine.txt"), nine);
    write_file(path("utf16.txt"), std::string("\xFF\xFE"
                                              "F\0i\0l\0",
                                              8));
    write_file(path("long.txt"), std::string(65536, '#'));
    write_file(path("q.txt"), "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 50\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"--parametric", "missing.txt"},
         1,
         "qv: --parametric missing.txt: cannot read: No such file or directory\n"},
        {{"--parametric", "nine.txt"},
         1,
         "qv: --parametric nine.txt: ERR_INVALID_ARG:9 active filters, at most 8\n"},
        {{"--parametric", "q.txt"},
         1,
         "qv: --parametric q.txt: ERR_INVALID_ARG:line 1: Q 50 is outside 0.1..40\n"},
        {{"--parametric", "utf16.txt"},
         1,
         "qv: --parametric utf16.txt: holds a NUL byte (UTF-16?); a parametric text is ASCII or "
         "UTF-8\n"},
        {{"--parametric", "long.txt"},
         1,
         "qv: --parametric long.txt: longer than 65535 bytes, too long for a parametric text; "
         "not read further\n"},
        {{"--parametric", "q.txt", "--preset", "PS_rock"},
         2,
         "qv: --preset excludes --parametric (see qv eq --help)\n"},
        {{"--band", "0=lowshelf:80"}, 2, "TYPE:FREQ:Q[:GAIN] has 2 fields"},
        {{"--band", "8=peaking:80:1"}, 2, "N is no band index 0..7"},
        {{"--band", "0=notch:80:1"}, 2, "no such TYPE: notch"},
        {{"--band", "0=peaking:0:1"}, 2, "FREQ must be a frequency in Hz above 0"},
        {{"--band", "0=peaking:inf:1"}, 2, "FREQ must be a frequency in Hz above 0"},
        {{"--band", "0=peaking:80:0.09"}, 2, "Q must be a number from 0.1 to 40"},
        {{"--band", "0=peaking:80:1:nan"}, 2, "GAIN must be a finite number"},
        {{"--band", "0=peaking:80:1:6:7"}, 2, "TYPE:FREQ:Q[:GAIN] has 5 fields"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"eq", "in.wav", "out.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = qv(args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.status, c.status);
        if (c.status == 1)
            EXPECT_EQ(r.err, c.error);
        else
            EXPECT_TRUE(contains(r.err, c.error)) << r.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
    RunResult r = qv({"eq", "-", "out.wav", "--parametric", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "standard input cannot be both the text and IN")) << r.err;

    write_file(path("noisy.txt"), "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nChannel: L\n");
    r = qv({"eq", "in.wav", "out.wav", "--parametric", "noisy.txt", "-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "qv: warning: parametric line 2 not understood: Channel: L\n");
}

/* qv curve lists every band's type, and the plot marks shelves and passes
 * apart from peaks. */
TEST_F(CliParametricTest, CurveListsAndDrawsBandTypes) {
    RunResult r = qv({"curve", "--band", "0=lowshelf:80:0.7:+6", "--band", "7=highpass:30:0.71",
                      "--band", "6=hsc:8000:0.7:-4", "--points", "2", "--svg", "c.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nband type               Hz      Q  gain dB\n"
                                "   0 lowshelf           80    0.7       +6\n"
                                "   1 peaking           620    0.8        0\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "   6 highshelf        8000    0.7       -4\n"
                                "   7 highpass           30   0.71        -\n"))
        << r.out;
    const std::string svg = read_file(path("c.svg"));
    EXPECT_EQ(count(svg, "class=\"marker\""), 5u);
    EXPECT_EQ(count(svg, "class=\"marker-shelf\""), 2u);
    EXPECT_EQ(count(svg, "class=\"marker-pass\""), 1u);
    EXPECT_EQ(count(svg, "class=\"side-shelf\""), 2u);
    EXPECT_EQ(count(svg, "class=\"side-pass\""), 1u);
    EXPECT_TRUE(contains(svg, ">LS +6</text>")) << svg;
    EXPECT_TRUE(contains(svg, ">HS \u22124</text>")) << svg;
    EXPECT_TRUE(contains(svg, ">HP</text>")) << svg;
}

} // namespace
