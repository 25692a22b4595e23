/*
 * qv_main.cpp - the qv command-line tool: its commands and their options.
 *
 * The tool is an ordinary host of libqv.so and uses only its public headers.
 * CLI11 parses the command line; each command is one function below. Exit
 * status: 0 on success, 1 when the command fails (or `profile check` finds
 * a problem), 2 for a command line that cannot be parsed; `profile run`
 * exits with ffmpeg's status. Every error
 * is one line on standard error, starting with "qv: ".
 */
#include "atomic_file.h"
#include "audio_io.h"
#include "batch.h"
#include "curve.h"
#include "eq_choice.h"
#include "formats.h"
#include "profile_cmds.h"
#include "profile_run.h"
#include "qv_tool.h"
#include "subprocess.h"
#include "svg_plot.h"

#include "qv_common.h"
#include "qveq.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <new>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QV_VERSION
// A build can define QV_VERSION itself; this fallback applies when it does not, and --version then
// prints "unknown".
#define QV_VERSION "unknown"
#endif

namespace qvtool {

// Prints what the library has queued as warnings, in index order, then empties the queue.
// equalize_one() calls it once its output is written, and the handlers for Failure call it before
// their own message, so the user reads what led up to an error first.
void report_library_warnings() {
    for (int32_t i = 0; i < qv_warning_count(); ++i)
        std::fprintf(stderr, "qv: warning: %s\n", qv_warning(i));
    // Without clearing, a second call in the same process would print the same warnings again.
    qv_clear_warnings();
}

namespace {

constexpr int k_exit_failure = 1;
// report_usage_error() returns this for whatever CLI11 rejects, in place of CLI11's own exit code,
// so that scripts see one value for a bad command line.
constexpr int k_exit_usage = 2;

/* Wraps `text` at blanks into lines of at most 78 columns; a blank line
 * between paragraphs is kept. CLI11 prints footers as they are. */
std::string wrap(const std::string &text) {
    // The text goes through three stages: `word` gathers characters up to a blank or newline,
    // `line` gathers words up to the width, and `out` holds the finished lines. Lengths are
    // counted in bytes.
    std::string out, line, word;
    auto flush_word = [&] {
        if (word.empty()) return;
        // The 1 is the blank that would join the two. A line of 70 characters takes a word of 7
        // (70 + 1 + 7 = 78), while a word of 8 gives 79 and starts a new line. A word longer than
        // 78 is not split: with `line` empty the test is skipped and the word stands on a line of
        // its own.
        if (!line.empty() && line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        word.clear();
    };
    for (char c : text) {
        // Several blanks in a row act as one, because flush_word() ignores an empty word. Text
        // aligned with blanks would lose its columns here, so tables are joined to the footers
        // outside wrap().
        if (c == ' ') {
            flush_word();
        } else if (c == '\n') {
            flush_word();
            // The line is written even when it is empty. This is what keeps "\n\n" as a paragraph
            // break: the first newline ends the paragraph and the second adds the blank line.
            out += line + "\n";
            line.clear();
        } else {
            word += c;
        }
    }
    // The last word has no blank after it, so it is still pending here. The result ends without a
    // newline unless the text ended with one.
    flush_word();
    return out + line;
}

/* Refuses "nan" and "inf" before a range check, which NaN would pass. */
const CLI::Validator k_finite(
    [](std::string &text) -> std::string {
        // `end` shows how far strtod() got. Text that is not a number from start to end passes
        // this check and is left to the range check, which refuses what it cannot convert; an
        // infinity passes too and fails there for lying beyond the upper bound. NaN needs this
        // test of its own because each comparison with it is false.
        char *end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0' && std::isnan(value))
            return "Value " + text + " is not a number";
        // An empty string tells CLI11 that the value is valid; any other string becomes the error
        // message. The validators below follow the same convention.
        return "";
    },
    "");

/* Whether `output` is standard output: "-", or a name for the same file
 * or pipe (/dev/stdout, a link to /proc/self/fd/1), as it is once written.
 * A character device is not: every open of /dev/null is the same node, and
 * a report printed beside audio on a device corrupts no file. */
bool is_standard_output(const std::string &output) {
    // Tested before the file system is asked, because "-" is the tool's own notation and could
    // also be the name of a file in the current directory.
    if (output == "-") return true;
    struct stat named {
    }, standard{};
    // stat() follows links, so /dev/stdout leads to the file or pipe behind it, and equal device
    // and inode numbers mean the same file. An empty name, which run_curve() passes when --svg is
    // not given, is not standard output, so the table goes to stdout. A name that cannot be
    // examined counts as a different file.
    return !output.empty() && stat(output.c_str(), &named) == 0 && !S_ISCHR(named.st_mode) &&
           fstat(STDOUT_FILENO, &standard) == 0 && named.st_dev == standard.st_dev &&
           named.st_ino == standard.st_ino;
}

/* Where a command's report goes: standard output, unless the command's
 * data went there. */
std::FILE *report_stream_for(const std::string &output) {
    // Callers ask this after the output has been written: a new file has no inode to compare
    // before that. Mixing the report into audio or SVG data on the same stream would corrupt it.
    return is_standard_output(output) ? stderr : stdout;
}

/* A standard descriptor closed at the start (`>&-`) would be taken by the
 * first file qv opens, and text meant for standard output or error would
 * land in that file, an output's temporary among them. Each closed one is
 * held by /dev/null opened the other way round (standard input write-only,
 * output and error read-only), so that it stays as unusable as closed: a
 * write to it fails with EBADF as before, and closing it at the end, with
 * nothing written, succeeds. */
void hold_closed_standard_descriptors() {
    // Going upwards matters, because open() returns the lowest free descriptor. With 0 and 1 both
    // closed, the first open() yields 0 and the next yields 1, each exactly the one being held.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Asking for the descriptor's flags changes nothing and fails with EBADF when it is
        // closed. A descriptor that is open in any form is left as the caller set it up.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        // open() can return another number when a lower descriptor stayed free, for instance after
        // an earlier open() in this loop failed. The descriptor is then copied to the place meant
        // for it and the extra one closed. If /dev/null cannot be opened at all, the descriptor
        // stays closed and the program goes on.
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

/* Flushes and closes standard output and turns a write error (a full disk,
 * a closed pipe with SIGPIPE ignored, /dev/full) into a message and exit
 * status 1: a command that printed only part of its output has failed. */
int finish_standard_output(int status) {
    // The stream's error flag remembers a write that failed at any earlier point, even if the
    // closing flush below succeeds.
    bool failed = std::ferror(stdout) != 0;
    // An errno left over from some earlier call would otherwise be printed as the reason. If
    // fclose() reports no error of its own, errno can stay 0 and the message goes without a
    // reason.
    errno = 0;
    // Output to a file or pipe is buffered, so a short report may meet the full disk only here,
    // when the buffer is flushed. Nothing may print to stdout after this call, which is why it
    // comes last in main() and in each batch job.
    if (std::fclose(stdout) != 0) failed = true;
    if (!failed) return status;
    std::fprintf(stderr, "qv: standard output: write failed%s%s\n", errno ? ": " : "",
                 errno ? std::strerror(errno) : "");
    // Replaces the given status whatever it was: a command that succeeded, with status 0, ends
    // with 1 when its text did not arrive.
    return k_exit_failure;
}

/* --gain BAND=DB, judged as it is parsed (see eq_choice.h). */
const CLI::Validator k_gain_assignment(
    [](std::string &text) -> std::string {
        // The parser of the setting supplies the reason, and an empty reason means it is well
        // formed. Judging it during parsing makes a bad --gain a usage error with exit status 2,
        // found before any file is opened.
        std::string reason = gain_assignment_error(text);
        return reason.empty() ? "" : "Value " + text + ": " + reason;
    },
    "");

/* One line for a failure that ends the command. */
void report_failure(const std::exception &e) { std::fprintf(stderr, "qv: %s\n", failure_text(e)); }

/* Runs `print`, what a command reports once its output `out` is in place.
 * The output stands whatever happens here, so a failure (memory running out
 * while a line is formatted) is a warning and the command still succeeds:
 * exit status 1 would tell a script, or a batch, that `out` was not
 * written. A template, so that passing `print` allocates nothing. */
template <typename Print> int report_after_commit(const std::string &out, Print print) noexcept {
    // The function is noexcept and returns 0 on both paths, so its callers can return its result
    // directly as the command's status. Call it once the output is complete and not earlier, since
    // a failure inside `print` no longer counts as a failure of the command.
    try {
        print();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qv: warning: %s is written, but its report failed: %s\n",
                     out == "-" ? "standard output" : out.c_str(), failure_text(e));
    }
    return 0;
}

/* --band N=TYPE:FREQ:Q[:GAIN], judged as it is parsed (see eq_choice.h). */
const CLI::Validator k_band_setting(
    [](std::string &text) -> std::string {
        std::string reason = band_setting_error(text);
        return reason.empty() ? "" : "Value " + text + ": " + reason;
    },
    "");

/* --preset, --parametric, --band and --gain, shared by `eq` and `curve`. */
void add_eq_choice_options(CLI::App *command, EqChoice *choice) {
    // The option is kept in a variable because --parametric has to name it in excludes(): both
    // options supply the complete starting setting, so giving the two together is a usage error.
    CLI::Option *preset =
        command->add_option("--preset", choice->preset, "Select a preset (see qv presets)")
            ->type_name("NAME");
    command
        ->add_option("--parametric", choice->parametric,
                     "Load the bands and preamp of a parametric text; - for standard input")
        ->type_name("FILE")
        ->excludes(preset);
    // An option bound to a vector would otherwise take several arguments, and "--band 0=...
    // in.wav" could swallow the input's name. expected(1) limits each use to one value, and
    // TakeAll gathers the repeated uses in the order given. --gain below needs the same pair.
    command
        ->add_option("--band", choice->bands,
                     "Set a band's type, frequency in Hz, Q and gain in dB; repeatable")
        ->type_name("N=TYPE:FREQ:Q[:GAIN]")
        ->check(k_band_setting)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--gain", choice->gains, "Set a band's gain in dB; repeatable")
        ->type_name("BAND=DB")
        ->check(k_gain_assignment)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Both footers append more text to this and pass the whole through wrap(), so where the literals
// break has no effect on the printed lines. The limits quoted here are plain text: a change to the
// accepted ranges has to be repeated by hand.
const char *const k_eq_choice_help =
    "The setting: --preset NAME selects a preset by its exact name, e.g. PS_rock. --gain BAND=DB "
    "sets one band: BAND is its index 0..7 or its centre in Hz (400 620 960 1500 2400 3700 6200 "
    "9600), DB from -24 to 24 (beyond that, even 1e400, it is clamped with a warning; nan and inf "
    "are refused). With both, the gains "
    "change the preset's and the result is PS_custom. With neither, PS_none: flat.\n\n"
    "--parametric FILE loads a parametric text, as headphone-correction tools write it "
    "(Preamp: -6.2 dB, Filter 1: ON PK Fc 105 Hz Gain -3.2 dB Q 0.70; types PK, LSC, HSC, LS, HS, "
    "LP, HP), instead of a preset; its filters take bands 0, 1, ... in order and the bands "
    "after them are flat. A line qv does not understand is a warning; more than 8 active "
    "filters, a Q outside 0.1..40 or a text without a filter is an error. --band "
    "N=TYPE:FREQ:Q[:GAIN] sets band N (0..7) to a filter: TYPE peaking, lowshelf, highshelf, "
    "lowpass or highpass, FREQ in Hz, Q from 0.1 to 40, GAIN in dB (0 when left out; pass "
    "filters ignore it), e.g. --band 0=lowshelf:80:0.7:+6. The preset or text comes first, "
    "then every --band, then every --gain. qv presets --parametric NAME prints a preset as "
    "such a text.";

/* --type, shared by `eq` and `tone`. */
void add_type_option(CLI::App *command, std::string *type) {
    // No validator is attached, so any name gets through parsing. A name that is refused later,
    // when the command runs, ends as a failure with status 1 and not as a usage error.
    command->add_option("--type", *type, "Output type, whatever OUT's extension (see below)")
        ->type_name("NAME");
}

/* ------------------------------------------------------------------------
 * qv presets
 * ---------------------------------------------------------------------- */

/* `qv presets --parametric NAME`: the preset's layout as a parametric text. */
int run_preset_text(const std::string &name) {
    // The preset is loaded into the library's equalizer, and the formatter below prints whatever
    // setting is current, so the two calls must stay in this order. An unknown name is a Failure
    // that carries the library's own reason.
    if (qveq_set_preset(name.c_str()) != OK)
        throw Failure("--parametric " + name + ": " + qveq_last_error() +
                      " (qv presets lists them)");
    std::fputs(qveq_format_parametric(), stdout);
    return 0;
}

int run_presets() {
    // The header and the rows share one layout: a name padded to 16 columns, then a blank and six
    // columns per band. Changing the width in one of the loops means changing it in the other, or
    // the gains no longer stand under their frequencies.
    std::printf("%-16s", "preset");
    for (int32_t b = 0; b < qveq_band_count(); ++b) std::printf(" %6g", qveq_band_center_hz(b));
    std::printf("   (Hz)\n");
    for (int32_t p = 0; p < qveq_preset_count(); ++p) {
        std::printf("%-16s", qveq_preset_name(p));
        // Adding 0.0 turns a negative zero into a plain zero, which %g would otherwise print as
        // "-0".
        for (int32_t b = 0; b < qveq_band_count(); ++b)
            std::printf(" %6g", qveq_preset_gain(p, b) + 0.0);
        std::printf("\n");
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * qv eq
 * ---------------------------------------------------------------------- */

struct EqCommand {
    std::vector<std::string> files; /* IN OUT; with --out-dir, every IN */
    // `in` and `out` are not bound to options. The parse callback fills them from `files` for a
    // single file, and run_eq_batch() fills them in a copy of the struct for each item.
    std::string in;
    std::string out;
    std::string out_dir; /* --out-dir: a batch */
    int jobs = 1;        /* -j: files of a batch at a time */
    EqChoice choice;
    EqOptions options;
    // Kept as text until the command runs, because one option stands for two settings:
    // set_preamp() turns "auto" into a flag and anything else into a number. Empty means that
    // --preamp was not given.
    std::string preamp; /* --preamp as given: "auto" or dB */
    bool rate_from_file = false;
};

// The validator's message and the help text below spell these two limits out as numbers, so all of
// them have to change together.
constexpr double k_preamp_min_db = -96.0;
constexpr double k_preamp_max_db = 24.0;

/* --preamp takes "auto" or a finite number of dB in range. */
const CLI::Validator k_preamp_value(
    [](std::string &text) -> std::string {
        if (text == "auto") return "";
        char *end = nullptr;
        double db = std::strtod(text.c_str(), &end);
        // The test for empty text is needed because strtod() reads nothing from "" and leaves
        // `end` on the terminating zero, which would pass for a complete number. A value such as
        // 1e400 overflows to infinity and is refused here, before the range test.
        if (text.empty() || *end != '\0' || !std::isfinite(db))
            return "Value " + text + " is neither auto nor a number of dB";
        if (db < k_preamp_min_db || db > k_preamp_max_db)
            return "Value " + text + " not in range -96 to 24 dB";
        return "";
    },
    "");

// Relies on k_preamp_value having accepted the text, so the number is converted without a second
// check. With empty text the options keep their defaults.
void set_preamp(const std::string &text, EqOptions *options) {
    if (text.empty()) return;
    if (text == "auto")
        options->preamp_auto = true;
    else
        options->preamp_db = std::strtod(text.c_str(), nullptr);
}

/* "+2.3", "-0.5", "-inf" */
std::string dbfs_text(double magnitude) {
    char text[32];
    // 20 * log10 turns an amplitude relative to full scale into decibels: a peak of 1.3 gives +2.3
    // and exactly 1.0 gives +0.0. The sign is printed for positive values too, to show on which
    // side of full scale the peak lies.
    std::snprintf(text, sizeof text, "%+.1f", 20.0 * std::log10(magnitude));
    // Zero has no logarithm, so silence gets a fixed text. The comparison is also false for NaN,
    // which therefore takes the same branch.
    return magnitude > 0.0 ? text : "-inf";
}

/* The reports on standard error that do not stop the command: a truncated
 * input, clipped samples, NaN samples, bands the rate leaves inactive. */
void report_eq_warnings(const EqCommand &cmd, const AudioSummary &s) {
    // The frame count in the header is optional, and without one there is nothing to compare. A
    // header stating 44100 frames of which 30000 could be read gives the warning; reading as many
    // as stated, or more, does not. The reader's error text is added in parentheses when there is
    // one.
    if (s.stated_frames && s.frames < *s.stated_frames)
        std::fprintf(stderr,
                     "qv: warning: %s: premature end of file: its header states %lld frames, "
                     "%lld were read%s%s%s\n",
                     cmd.in.c_str(), static_cast<long long>(*s.stated_frames),
                     static_cast<long long>(s.frames), s.read_error.empty() ? "" : " (",
                     s.read_error.c_str(), s.read_error.empty() ? "" : ")");
    /* --preamp auto keeps a sine below full scale, not every signal (a
     * square wave overshoots): after it, only a lower preamp helps. */
    const char *hint = s.preamp_db ? "a lower --preamp prevents it" : "try --preamp auto";
    // The percentage is left to the reader: both counts are in samples, not frames. The wording
    // depends on the output, since a float file keeps values beyond full scale and any other has
    // lost them.
    if (s.clipped > 0)
        std::fprintf(
            stderr, "qv: warning: %s: %lld of %lld samples %s (peak %s dBFS); %s%s\n",
            cmd.out.c_str(), static_cast<long long>(s.clipped), static_cast<long long>(s.samples),
            s.float_output ? "beyond full scale" : "clipped", dbfs_text(s.peak).c_str(),
            s.float_output ? "the float output keeps them, playback will clip; " : "", hint);
    if (s.not_a_number > 0)
        std::fprintf(stderr, "qv: warning: %s: %lld of %lld samples are not a number (NaN); %s\n",
                     cmd.out.c_str(), static_cast<long long>(s.not_a_number),
                     static_cast<long long>(s.samples),
                     s.float_output ? "the float output keeps them" : "they are written as 0");
}

// Describes the equalizer as it is set up at the moment of the call, so it must come after the
// design rate is set. At 16000 Hz, for example, half the rate is 8000 and a band at 9600 Hz is
// named. An empty text means that all bands are active and nothing is printed.
void report_inactive_bands() {
    std::string inactive = inactive_band_text();
    if (!inactive.empty())
        std::fprintf(stderr,
                     "qv: note: at %d Hz the bands at %s lie at or above half the rate and are "
                     "inactive\n",
                     qveq_sample_rate(), inactive.c_str());
}

/* Equalizes cmd.in into cmd.out with the equalizer as it is set up, and
 * prints the reports. */
int equalize_one(const EqCommand &cmd) {
    // equalize_file() throws when it fails, so the reports below are reached only with a finished
    // output. The equalizer itself must have been configured by the caller.
    AudioSummary s = equalize_file(cmd.in, cmd.out, cmd.options);
    return report_after_commit(cmd.out, [&] {
        // Warnings come before the test for --quiet further down and are printed regardless of it;
        // the note on inactive bands and the summary are what --quiet suppresses.
        report_library_warnings();
        if (!cmd.options.quiet) report_inactive_bands();
        report_eq_warnings(cmd, s);
        if (cmd.options.quiet) return;
        // Chosen at this point because the output now exists under its final name and can be
        // compared with standard output.
        std::FILE *report = report_stream_for(cmd.out);
        std::fprintf(report, "%s -> %s: %s, %lld frames, %d channel%s, %d Hz, %s\n", cmd.in.c_str(),
                     cmd.out.c_str(), eq_choice_name(cmd.choice).c_str(),
                     static_cast<long long>(s.frames), s.channels, s.channels == 1 ? "" : "s",
                     s.sample_rate, s.format.c_str());
        // The two rates differ when --rate asked for another design rate; the file itself keeps
        // s.sample_rate.
        if (s.design_rate != s.sample_rate)
            std::fprintf(report, "bands designed for %d Hz\n", s.design_rate);
        // The added 0.0 again removes a negative zero: minus a response peak of 0 dB is -0.0,
        // which would be printed as "-0.00".
        if (s.preamp_db) std::fprintf(report, "preamp %+.2f dB\n", *s.preamp_db + 0.0);
        // The run callback sets the library's preamp to 0 when --preamp is given, so a value left
        // here came with the parametric text.
        if (qveq_preamp_db() != 0.0)
            std::fprintf(report, "preamp %+.2f dB, from the parametric text\n", qveq_preamp_db());
    });
}

/* The extension a batch gives its outputs: the one of --type's type, or
 * none (each output keeps its input's name). */
std::string batch_extension(const std::string &type_name) {
    if (type_name.empty()) return "";
    // The output name is passed as empty so that the type's name alone decides. The extensions
    // come as one string separated by blanks and the first is taken: "aiff aif" would give "aiff".
    // With a single extension find() returns npos and substr() keeps the whole string.
    std::string extensions = output_type_for("", type_name).extensions;
    return extensions.substr(0, extensions.find(' '));
}

/* `qv eq --out-dir DIR IN...`: every file in a process of its own, then one
 * line naming the files that failed. Files side by side draw no progress
 * bars, which would overwrite each other. */
int run_eq_batch(const EqCommand &cmd) {
    // All output names are settled before the first job starts, so a plan that is refused with an
    // exception leaves no file half way through the batch.
    std::vector<BatchItem> items =
        plan_batch(cmd.files, cmd.out_dir, batch_extension(cmd.options.type));
    // The function runs in the job's own process, which starts with the equalizer the run callback
    // has already configured. What a job changes in its copy of that state does not reach the next
    // file.
    std::vector<std::string> outcomes = run_batch(items, cmd.jobs, [&cmd](const BatchItem &item) {
        // Starting from failure means that the handlers below need only print their message; a
        // completed equalize_one() is what replaces this value.
        int status = k_exit_failure;
        try {
            // `cmd` is shared by the whole batch and const, so each job edits a copy: the names of
            // its own file, and the progress bar, which is drawn when one file runs at a time.
            EqCommand one = cmd;
            one.in = item.in;
            one.out = item.out;
            one.options.progress = cmd.jobs == 1;
            status = equalize_one(one);
        } catch (const Failure &e) {
            // The same order as in parse_and_run(): queued library warnings first, then the error
            // they may explain. An exception must not leave this function, because the job's
            // status is how the batch learns of the failure.
            report_library_warnings();
            std::fprintf(stderr, "qv: %s\n", e.what());
        } catch (const std::exception &e) {
            report_failure(e);
        }
        // The call in main() covers the parent's standard output alone. Each job has its own
        // buffer, and a summary lost to a full disk has to count as a failure of that job.
        return finish_standard_output(status);
    });
    std::string failed;
    std::size_t failures = 0;
    // The outcomes are in the order of the items, whatever order the jobs finished in. An empty
    // outcome is a success, k_batch_failed an ordinary failure, and any other text is shown after
    // the name. For items a, b, c with outcomes "", k_batch_failed and "X" the line reads "2 of 3
    // files failed: b, c (X)".
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (outcomes[i].empty()) continue;
        ++failures;
        failed += (failed.empty() ? "" : ", ") + items[i].in;
        if (outcomes[i] != k_batch_failed) failed += " (" + outcomes[i] + ")";
    }
    if (failures == 0) return 0;
    std::fprintf(stderr, "qv: %zu of %zu files failed: %s\n", failures, items.size(),
                 failed.c_str());
    return k_exit_failure;
}

// The options and the callback keep the pointers `cmd` and `run`, so both objects must outlive the
// parse and the call of *run. Nothing is equalized here or during parsing; the callback merely
// stores the work to do.
void add_eq_command(CLI::App &app, EqCommand *cmd, std::function<int()> *run) {
    CLI::App *eq = app.add_subcommand("eq", "Equalize an audio file");
    // How many names are right depends on --out-dir, which may come after them on the command
    // line. CLI11 therefore checks just that there is at least one, and the callback below checks
    // the rest.
    eq->add_option("FILES", cmd->files,
                   "IN OUT: the input and the output audio file; with --out-dir, one or more IN")
        ->required()
        ->type_name("");
    CLI::Option *out_dir =
        eq->add_option("--out-dir", cmd->out_dir, "Equalize every IN into DIR, under its own name")
            ->type_name("DIR");
    // Without --out-dir there is one file and nothing to run side by side, so needs() makes a lone
    // -j a usage error. The empty description keeps CLI11 from adding the range to the option's
    // line in the help; the check itself stays.
    eq->add_option("-j,--jobs", cmd->jobs, "With --out-dir: equalize N files at a time")
        ->type_name("N")
        ->check(CLI::Range(1, 256).description(""))
        ->capture_default_str()
        ->needs(out_dir);
    add_eq_choice_options(eq, &cmd->choice);
    CLI::Option *rate = eq->add_option("--rate", cmd->options.design_rate,
                                       "Design the bands for HZ, not the file's rate")
                            ->type_name("HZ");
    CLI::Option *from_file = eq->add_flag("--rate-from-file", cmd->rate_from_file,
                                          "Design the bands for the file's rate (default)");
    // The two flags ask for opposite things, so giving both is refused and not settled by their
    // order.
    rate->excludes(from_file);
    add_type_option(eq, &cmd->options.type);
    eq->add_option("--preamp", cmd->preamp, "Scale the input by DB first; auto: so it cannot clip")
        ->type_name("DB|auto")
        ->check(k_preamp_value);
    // Two checks are needed: the range refuses infinities and values outside 0 to 1, but NaN would
    // pass it and reach the encoder.
    eq->add_option("--quality", cmd->options.quality,
                   "VBR quality of a lossy output, 0 to 1 (best)")
        ->type_name("Q")
        ->check(k_finite)
        ->check(CLI::Range(0.0, 1.0).description(""));
    eq->add_option("--compression", cmd->options.compression, "FLAC compression level, 0 to 8")
        ->type_name("N")
        ->check(CLI::Range(0, 8).description(""));
    eq->add_flag("--quiet,-q", cmd->options.quiet, "No progress bar, summary or notes");
    // output_type_help() stands between two calls of wrap() and not inside one, because wrapping
    // would collapse its columns. The second wrapped part begins with a newline to set it off from
    // that list.
    eq->footer(
        wrap(std::string(k_eq_choice_help) +
             "\n\nFiles: IN is anything libsndfile reads (WAV, FLAC, AIFF, Ogg Vorbis and Opus, "
             "MP3, CAF, ...). The output keeps the input's sample rate, channel count (1 to 8) and "
             "sample format. Its type is the one --type names, else the one OUT's extension names; "
             "any other extension is an error. 16-bit PCM is equalized as 16-bit samples, every "
             "other format as 32-bit float. Lossy types get their own encoding; an encoded input "
             "(Vorbis, Opus, MP3, ADPCM, ...) written to a PCM type becomes float, or 24-bit PCM "
             "where the type holds no float (FLAC). A float input cannot go to FLAC.") +
        "\n\nOutput types (--type NAME, or the extensions):\n" + output_type_help() +
        wrap("\nThe bands are designed for the file's own sample rate "
             "(--rate-from-file, the default); --rate HZ designs them for another rate, for a file "
             "whose header states the wrong one, and the output still keeps the file's rate.\n\n"
             "The channel map is kept (a WAV with more than two channels gets the EXTENSIBLE "
             "header), and so are the text tags the output type holds. An input without frames "
             "gives an empty file, except MP3 and Opus (an error).\n\n"
             "--preamp DB scales the input before the equalizer, from -96 to 24 dB; --preamp auto "
             "uses minus the response's peak between 20 Hz and half the rate, so a full-scale "
             "sine cannot clip. Either takes the place of a parametric text's Preamp line. Without "
             "it the samples are exactly the library's. --quality Q "
             "(0 to 1, best 1) is the VBR quality of an ogg, opus or mp3 output; --compression N "
             "(0 to 8) is a FLAC output's level; either is an error for other types.\n\n"
             "Warnings on standard error: clipped samples with the peak in dBFS (16-bit outputs: "
             "the samples the equalizer saturated; float outputs: those beyond full scale, which "
             "the file keeps; lossy outputs: those clamped to full scale for the encoder); NaN "
             "samples (kept by a float output, 0 in any other); a truncated input, with the "
             "frames its header states and the frames read (the output holds those); notes name "
             "the bands at or above half the "
             "rate, which are inactive.\n\n"
             "OUT: a regular file (or a new name) is written under a temporary name beside it and "
             "renamed into place only when complete, so a failure or a signal leaves OUT as it "
             "was; a symbolic link stays and the file it names is replaced; a hard-linked file is "
             "replaced by a new one (its other names keep the old contents). A character device "
             "(/dev/null) or a FIFO is written directly. OUT may not be IN.\n\n"
             "- is standard input as IN and standard output as OUT (give --type; the summary then "
             "goes to standard error). Through a pipe libsndfile writes flac, au, raw, ogg, opus "
             "and mp3 but not wav, aiff, caf, w64 or rf64, and reads WAV, AIFF, AU, Ogg and MP3 "
             "but not FLAC; a redirected file works for every type.\n\n"
             "Batches: qv eq --out-dir DIR [-j N] IN... equalizes every IN into DIR (made when "
             "missing, as mkdir -p does) under its "
             "own file name (with --type, the type's extension instead of its own), N files at a "
             "time (1 by default), each in a process of its own. A failing file does not stop the "
             "others; a last line names the files that failed, and the exit status is then 1. An "
             "output that another IN already takes, or that is its IN, is refused. With -j above "
             "1 no progress bar is drawn.\n\n"
             "On a terminal a progress bar (width-aware, with the time left and the final flush) "
             "appears when the work takes more than half a second; --quiet silences it, the "
             "summary and the notes."));
    // CLI11 calls this while it is still parsing. Errors that concern the combination of arguments
    // are thrown here as ValidationError and so end with status 2, while anything that goes wrong
    // inside *run is a failure with status 1.
    eq->callback([cmd, run] {
        if (cmd->out_dir.empty()) {
            // One name, or three, without --out-dir is most likely a forgotten option or output,
            // so it is refused before any file is touched.
            if (cmd->files.size() != 2)
                throw CLI::ValidationError("IN OUT", "expected an input and an output file (or "
                                                     "--out-dir DIR and one or more inputs)");
            cmd->in = cmd->files[0];
            cmd->out = cmd->files[1];
        }
        if (cmd->choice.parametric == "-" &&
            std::find(cmd->files.begin(), cmd->files.end(), "-") != cmd->files.end())
            throw CLI::ValidationError("--parametric -",
                                       "standard input cannot be both the text and IN");
        *run = [cmd] {
            // The order of these steps matters. A parametric text can bring its own preamp, so the
            // library's value is set to zero after the text is loaded; done before, the zero would
            // be overwritten and both preamps would apply. The equalizer is complete before the
            // last step, so batch jobs start from it too.
            apply_eq_choice(cmd->choice);
            /* --preamp takes the place of the text's Preamp line. */
            if (!cmd->preamp.empty()) qveq_set_preamp_db(0.0);
            set_preamp(cmd->preamp, &cmd->options);
            return cmd->out_dir.empty() ? equalize_one(*cmd) : run_eq_batch(*cmd);
        };
    });
}

/* ------------------------------------------------------------------------
 * qv curve
 * ---------------------------------------------------------------------- */

struct CurveCommand {
    EqChoice choice;
    // Accepted without a range check during parsing. The library judges it when the command runs,
    // so a rate it refuses is a Failure with status 1.
    int32_t rate = 44100;
    int points = 31;
    // Empty means that no plot is drawn; "-" sends it to standard output and the table to standard
    // error.
    std::string svg;
};

int run_curve(const CurveCommand &cmd) {
    apply_eq_choice(cmd.choice);
    // The response depends on the design rate, so this has to precede the sampling, the note on
    // inactive bands and the plot, all of which read the library's current state.
    if (qveq_set_sample_rate(cmd.rate) != OK)
        throw Failure("--rate " + std::to_string(cmd.rate) + ": " + qveq_last_error());
    std::string name = eq_choice_name(cmd.choice);
    // Sampled before the plot is written, so that a failure here leaves an existing SVG file
    // untouched.
    std::vector<CurvePoint> table = sample_response(cmd.points);
    report_inactive_bands();
    if (!cmd.svg.empty()) {
        // The drawing goes to a temporary file until commit() puts it in place. If rendering or
        // writing throws, the destructor removes the temporary and a file already at that name
        // keeps its contents.
        AtomicFile file(cmd.svg);
        file.write_all(render_curve_svg(make_curve_plot(name)));
        file.commit();
    }
    // The table comes last: a plot that could not be written ends the command before anything is
    // printed, and the stream can be chosen by looking at the finished file.
    return report_after_commit(cmd.svg,
                               [&] { print_curve_table(report_stream_for(cmd.svg), name, table); });
}

void add_curve_command(CLI::App &app, CurveCommand *cmd, std::function<int()> *run) {
    CLI::App *curve = app.add_subcommand(
        "curve", "Print the equalizer's response in dB at log-spaced frequencies, and plot it");
    add_eq_choice_options(curve, &cmd->choice);
    curve->add_option("--rate", cmd->rate, "Sample rate to design the bands for")
        ->type_name("HZ")
        ->capture_default_str();
    curve->add_option("--points", cmd->points, "Rows of the table")
        ->type_name("N")
        ->check(CLI::Range(2, 10000).description(""))
        ->capture_default_str();
    curve
        ->add_option("--svg", cmd->svg,
                     "Also draw the curve into FILE as SVG; - for standard output (the table "
                     "then goes to standard error)")
        ->type_name("FILE");
    curve->footer(wrap(std::string(k_eq_choice_help) +
                       "\n\nThe table has one row per frequency, spaced evenly on a log axis "
                       "from 20 Hz to half the sample rate. The SVG plot shows the same range on "
                       "a log axis, the response in dB, the band centres with their gains, and "
                       "the preset's name as its title. Bands at or above half the rate are "
                       "inactive: a note on standard error names them, and the plot lists them "
                       "in grey at the top right."));
    // The inner function captures the pointer and not the values, and reads the struct when it is
    // called, after parsing has ended. The other commands follow the same pattern.
    curve->callback([cmd, run] { *run = [cmd] { return run_curve(*cmd); }; });
}

/* ------------------------------------------------------------------------
 * qv tone
 * ---------------------------------------------------------------------- */

struct ToneCommand {
    std::string out;
    ToneOptions options;
};

void add_tone_command(CLI::App &app, ToneCommand *cmd, std::function<int()> *run) {
    CLI::App *tone = app.add_subcommand("tone", "Write a test signal: a sine sweep or noise");
    tone->add_option("OUT", cmd->out,
                     "Output file (its extension or --type picks the type); - for standard output")
        ->required()
        ->type_name("FILE");
    // The upper limit bounds the size of the file and the lower one excludes a length of zero. As
    // with --quality, k_finite covers the NaN that the range would let through.
    tone->add_option("--seconds", cmd->options.seconds, "Length, up to an hour")
        ->type_name("S")
        ->check(k_finite)
        ->check(CLI::Range(0.001, 3600.0).description(""))
        ->capture_default_str();
    tone->add_option("--rate", cmd->options.sample_rate, "Sample rate in Hz")
        ->type_name("HZ")
        ->check(CLI::Range(1, 384000).description(""))
        ->capture_default_str();
    tone->add_option("--channels", cmd->options.channels, "Channel count, 1 to 8")
        ->type_name("N")
        ->check(CLI::Range(1, 8).description(""))
        ->capture_default_str();
    tone->add_flag("--float", cmd->options.float_samples, "32-bit float, not 16-bit PCM");
    tone->add_flag("--noise", cmd->options.noise, "White noise instead of the sweep");
    add_type_option(tone, &cmd->options.type);
    tone->footer(wrap("The sweep rises logarithmically from 20 Hz to 20 kHz (or to 0.45 times "
                      "the rate, if lower) at -6 dBFS, with 20 ms fades, the same on every "
                      "channel. The noise is white, at most -6 dBFS, different on each channel. "
                      "Both are the same on every run. The output types are those of qv eq "
                      "--help; FLAC cannot hold float samples, lossy types get their own "
                      "encoding."));
    tone->callback([cmd, run] {
        *run = [cmd] {
            // The report uses the figures write_tone() returns, not the options, so it states what
            // was written. There is no --quiet for this command; the line is sent to standard
            // error when the signal itself went to standard output.
            AudioSummary s = write_tone(cmd->out, cmd->options);
            return report_after_commit(cmd->out, [&] {
                std::fprintf(report_stream_for(cmd->out),
                             "%s: %s, %lld frames, %d channel%s, %d Hz, %s\n", cmd->out.c_str(),
                             cmd->options.noise ? "white noise" : "sine sweep",
                             static_cast<long long>(s.frames), s.channels,
                             s.channels == 1 ? "" : "s", s.sample_rate, s.format.c_str());
            });
        };
    });
}

/* ------------------------------------------------------------------------
 * qv profile
 * ---------------------------------------------------------------------- */

struct ProfileCommand {
    // One struct serves all the profile subcommands. Sharing works because exactly one of them can
    // be given: `settings` is filled by --set of `new` or by the arguments of `set`, and `file` by
    // whichever subcommand reads a profile.
    std::vector<std::string> settings;
    std::string file;
    std::string input;
    std::string output_base;
    bool raw = false;
    // `check` uses just the ffmpeg path from this, `command` just the overwrite flag, and `run`
    // takes the whole struct.
    RunOptions run;
};

/* FILE IN OUTBASE, shared by `command` and `run`. */
void add_transcode_arguments(CLI::App *command, ProfileCommand *cmd, const char *file_help) {
    // CLI11 fills positional arguments in the order they are added, so these three statements fix
    // the order FILE IN OUTBASE on the command line of both subcommands.
    command->add_option("FILE", cmd->file, file_help)->required()->type_name("FILE");
    command->add_option("IN", cmd->input, "Input media file")->required()->type_name("PATH");
    command->add_option("OUTBASE", cmd->output_base, "Output name without its extension")
        ->required()
        ->type_name("PATH");
    command->add_flag("--overwrite", cmd->run.overwrite,
                      "Replace an existing output (ffmpeg -y; without it -n)");
}

void add_profile_command(CLI::App &app, ProfileCommand *cmd, std::function<int()> *run) {
    CLI::App *profile =
        app.add_subcommand("profile", "Create, check, edit and use transcode profiles (JSON)");
    // Exactly one subcommand is required, so a bare "qv profile" is a usage error. It also
    // guarantees that one of the callbacks below has set *run when parsing succeeds.
    profile->require_subcommand(1);
    const char *file_help = "Profile JSON file, or - for standard input";

    CLI::App *create = profile->add_subcommand("new", "Print a new profile as one line of JSON");
    create->add_option("--set", cmd->settings, "Store VALUE in FIELD; repeatable")
        ->type_name("FIELD=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The field list is joined unwrapped, like the table of output types in the eq command,
    // because wrap() would run its columns together.
    create->footer("Fields (exact, case-sensitive names) and their types:\n" +
                   profile_field_list() +
                   wrap("An int is a decimal number; a bool is true, false, True, False, 1 or 0; "
                        "a uint_string is an unsigned decimal number below 2^32; any may be "
                        "empty. A value that does not fit its type is an error."));
    create->callback([cmd, run] { *run = [cmd] { return profile_new(cmd->settings); }; });

    CLI::App *check = profile->add_subcommand(
        "check", "Check a profile and the ffmpeg command it gives; exit 1 on a problem");
    check->add_option("FILE", cmd->file, file_help)->required()->type_name("FILE");
    check->add_option("--ffmpeg", cmd->run.ffmpeg, "The ffmpeg to check against (default: PATH's)")
        ->type_name("PATH");
    check->footer(wrap(
        "Prints one line per finding. Problems: each invalid field, a byte-order mark, and "
        "whatever the installed ffmpeg would refuse in the command qv profile command prints "
        "(a format it has no muxer for, a sample format, rate or channel count the encoder does "
        "not take, an odd size for x264, a bitrate meant in kbit/s, ...), each with ffmpeg's own "
        "words and a fix where there is one. Notes: what the import ignores (unknown members, "
        "with the nearest field name; duplicates, of which the first counts; numbers that are "
        "not integers; FileType), fields the options never use, settings the output cannot "
        "carry. ffmpeg is asked what it can do (its muxers, encoders and their formats), not "
        "run on anything; a question that takes longer than 20 s (QV_FFMPEG_TIMEOUT=SECONDS "
        "sets another bound) is killed and is an error. Without an ffmpeg only the profile's "
        "validity is checked, and the output says so. Exit status: 0 when there is no problem, 1 "
        "when there is one, 2 for a "
        "command line that does not parse."));
    check->callback(
        [cmd, run] { *run = [cmd] { return profile_check(cmd->file, cmd->run.ffmpeg); }; });

    CLI::App *show = profile->add_subcommand(
        "show", "Print the profile as the library stores and exports it (JSON)");
    show->add_option("FILE", cmd->file, file_help)->required()->type_name("FILE");
    show->callback([cmd, run] { *run = [cmd] { return profile_show(cmd->file); }; });

    CLI::App *set = profile->add_subcommand("set", "Change fields of a profile file in place");
    // Has a help text of its own without "- for standard input", since the file named here is
    // rewritten in place.
    set->add_option("FILE", cmd->file, "Profile JSON file")->required()->type_name("FILE");
    // Takes all the remaining arguments, so it has to be added after FILE; added first, it would
    // claim the file name as a setting.
    set->add_option("SETTINGS", cmd->settings, "Store VALUE in FIELD")
        ->required()
        ->type_name("FIELD=VALUE...");
    set->footer(wrap("Each FIELD=VALUE is stored as qv profile new --set stores it: an unknown "
                     "field or a value invalid for its type is refused and the file is left as "
                     "it was. The file is rewritten as qv profile show prints it, through a "
                     "temporary file renamed into place, so it is never half written; a "
                     "symbolic link stays and its target changes."));
    set->callback([cmd, run] { *run = [cmd] { return profile_set(cmd->file, cmd->settings); }; });

    CLI::App *args =
        profile->add_subcommand("args", "Print the profile's ffmpeg options and file type");
    args->add_option("FILE", cmd->file, file_help)->required()->type_name("FILE");
    args->add_flag("--raw", cmd->raw, "Print the options alone, for scripts");
    args->callback([cmd, run] { *run = [cmd] { return profile_args(cmd->file, cmd->raw); }; });

    CLI::App *command = profile->add_subcommand("command", "Print a complete ffmpeg command line");
    add_transcode_arguments(command, cmd, file_help);
    command->footer(wrap(
        "The command reads IN and writes OUTBASE followed by the profile's file type, with the "
        "profile's ffmpeg options between them. Every argument is single-quoted for a POSIX "
        "shell, so the line can be pasted or passed to sh -c whatever the names hold. A "
        "non-empty ProfileName is recorded as the output's comment tag (-metadata "
        "comment=NAME). ffmpeg gets -n (never overwrite), or -y with --overwrite. A name "
        "starting with - (give it to qv after --) or with a : before any / gets ./ in front, so "
        "ffmpeg does not read it as an option or a protocol (file:, pipe:1). The profile must be "
        "valid (see qv profile check)."));
    command->callback([cmd, run] {
        *run = [cmd] {
            // Just the overwrite flag is passed on: this subcommand prints a command line and does
            // not start ffmpeg, so the other run options have no meaning here.
            return profile_command(cmd->file, cmd->input, cmd->output_base, cmd->run.overwrite);
        };
    });

    CLI::App *transcode =
        profile->add_subcommand("run", "Transcode IN with the profile's ffmpeg command");
    add_transcode_arguments(transcode, cmd, file_help);
    transcode->add_option("--ffmpeg", cmd->run.ffmpeg, "The ffmpeg to run (default: PATH's)")
        ->type_name("PATH");
    transcode->add_flag("--force", cmd->run.force, "Run even when the check finds a problem");
    transcode->footer(wrap(
        "Runs the command qv profile command prints, without a shell. First the profile is "
        "checked against that ffmpeg and the input (ffprobe tells its streams and length): on "
        "a problem nothing runs, unless --force. IN must be a file that can be read twice (not "
        "a pipe, FIFO, socket or character device). The output may not be the input, and an "
        "existing output is replaced only with --overwrite; nothing is ever asked on the "
        "terminal. On a terminal a progress bar with the time left follows ffmpeg's progress. "
        "ffmpeg's own error lines are passed through, each starting with \"ffmpeg: \" and "
        "control bytes shown as \\xNN; a partial output of a failed run is removed, and the "
        "exit status is ffmpeg's. Ctrl-C reaches ffmpeg from the terminal; HUP, INT, QUIT, "
        "TERM, USR1, USR2 and ALRM sent to qv are passed on to ffmpeg, which stops as it "
        "would, and qv then cleans up as for a failure; an ffmpeg still running 3 s later, "
        "or at a second such signal, is killed, and any other signal that ends qv kills "
        "ffmpeg first."));
    transcode->callback([cmd, run] {
        *run = [cmd] { return profile_run(cmd->file, cmd->input, cmd->output_base, cmd->run); };
    });
}

/* One line for a command line that does not parse, e.g.
 * "qv: --points: Value 1 not in range 2 to 10000 (see qv curve --help)". */
int report_usage_error(const CLI::App &app, const CLI::ParseError &e) {
    // Finds the innermost command the user reached, so that the hint points to the help that
    // applies. get_subcommands() without arguments returns the subcommands seen on this command
    // line; each round goes one level down and the loop ends at a command without any.
    const CLI::App *deepest = &app;
    std::string command = "qv";
    for (bool deeper = true; deeper;) {
        deeper = false;
        // The loop keeps the vector it was given, so changing `deepest` inside it does not disturb
        // the iteration.
        for (const CLI::App *child : deepest->get_subcommands()) {
            deepest = child;
            command += " " + child->get_name();
            deeper = true;
        }
    }
    std::string message = e.what();
    std::vector<std::string> left = deepest->remaining();
    // For a mistyped command CLI11 reports that a subcommand is required, which hides the cause.
    // When words are left over at such a level, the first one is named instead: "qv profile chekc"
    // gives "unknown command: chekc (see qv profile --help)".
    if (deepest->get_require_subcommand_min() > 0 && !left.empty())
        message = "unknown command: " + left.front();
    // A message may span several lines, but an error of this tool is one line. Newlines become
    // blanks, and blanks left at the end are removed so that none stands doubled before the
    // parenthesis.
    for (char &c : message)
        if (c == '\n') c = ' ';
    while (!message.empty() && message.back() == ' ') message.pop_back();
    std::fprintf(stderr, "qv: %s (see %s --help)\n", message.c_str(), command.c_str());
    return k_exit_usage;
}

/* --help. CLI11 composes the text in string streams, and a stream turns a
 * failed allocation into a stream error and a shorter text rather than an
 * exception: the text is composed twice, and a difference is a failure that
 * the stream hid. */
int print_help(const CLI::App &app, const CLI::ParseError &e) {
    // CLI11 passes the request on to the subcommand in use, so "qv eq --help" prints the text of
    // eq and not the general one.
    std::string text = app.help();
    if (text != app.help()) throw std::bad_alloc();
    std::fputs(text.c_str(), stdout);
    // A request for help carries exit code 0. If the text could not be written,
    // finish_standard_output() still turns that into a failure.
    return e.get_exit_code();
}

} // namespace
} // namespace qvtool

namespace qvtool {
namespace {

// Works in two stages: parsing fills the command structs and lets the chosen subcommand's callback
// store its work in `run`, then `run` is called. The structs are locals of this function because
// both stages reach them through pointers.
int parse_and_run(int argc, char **argv) {
    CLI::App app{"qv: equalize audio files, draw the equalizer's curve and work with transcode "
                 "profiles, through libqv.",
                 "qv"};
    // Requires exactly one command, so `run` is not empty once parsing has succeeded; calling an
    // empty std::function would throw.
    app.require_subcommand(1);
    app.set_version_flag("--version", QV_VERSION);
    app.footer(
        wrap("Run qv COMMAND --help for a command's options.\n\n"
             "Exit status: 0 on success; 1 when the command fails, including a write error on "
             "standard output (a full disk, /dev/full); 2 for a command line that does not parse; "
             "qv profile run exits with ffmpeg's status. Regular files are written whole or not at "
             "all: a failure or a terminating signal "
             "(HUP, INT, TERM, QUIT, USR1, PIPE, ...) removes the unfinished temporary; signals "
             "ignored at the start, as under nohup, stay ignored; a file size limit (ulimit -f) is "
             "an error with a message. Devices and FIFOs are written directly. - is standard input "
             "or output. Profiles are read up to 4 MiB."));

    std::function<int()> run;
    std::string preset_text;
    CLI::App *presets =
        app.add_subcommand("presets", "List the 16 presets and their eight band gains in dB");
    presets
        ->add_option("--parametric", preset_text,
                     "Print preset NAME as a parametric text instead (qv eq --parametric reads it)")
        ->type_name("NAME");
    // The captured references are to locals of this function and stay valid because `run` is
    // called before it returns. An empty preset_text means that --parametric was not given and the
    // table is printed.
    presets->callback([&run, &preset_text] {
        run = [&preset_text] {
            return preset_text.empty() ? run_presets() : run_preset_text(preset_text);
        };
    });
    EqCommand eq;
    add_eq_command(app, &eq, &run);
    CurveCommand curve;
    add_curve_command(app, &curve, &run);
    ToneCommand tone;
    add_tone_command(app, &tone, &run);
    ProfileCommand profile;
    add_profile_command(app, &profile, &run);

    // Parsing has a handler of its own because its errors mean something else to a script: status
    // 2 and a pointer to the help, where a failed command gives status 1.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Has to be tested first, since a request for help also has exit code 0 and would
        // otherwise be taken by the next line, past the check in print_help().
        if (e.get_name() == "CallForHelp") return print_help(app, e);
        if (e.get_exit_code() == 0) return app.exit(e); /* --version */
        return report_usage_error(app, e);
    }
    try {
        // Only Failure, the tool's own kind of error, is handled at this level. Other exceptions,
        // such as std::bad_alloc, pass through to run_command_line().
        return run();
    } catch (const Failure &e) {
        report_library_warnings();
        std::fprintf(stderr, "qv: %s\n", e.what());
    }
    return k_exit_failure;
}

/* Parses and runs the command. Whatever escapes it, from CLI11's parsing
 * on (memory running out while the options are set up or a message is
 * formatted), is one line and exit status 1, never std::terminate: every
 * output written before is already complete, and every unfinished
 * temporary has been removed by its AtomicFile on the way out. */
int run_command_line(int argc, char **argv) {
    // Both handlers fall through to the common return, so an escaped exception ends as status 1.
    // main() can then go on to close standard output, which an uncaught exception would prevent.
    try {
        return parse_and_run(argc, argv);
    } catch (const std::exception &e) {
        report_failure(e);
    } catch (...) {
        std::fprintf(stderr, "qv: failed with an exception that is not a std::exception\n");
    }
    return k_exit_failure;
}

} // namespace
} // namespace qvtool

int main(int argc, char **argv) {
    // Comes first because any file opened earlier could take a closed standard descriptor's number
    // and later receive text meant for the terminal.
    qvtool::hold_closed_standard_descriptors();
    qvtool::remember_startup_signals();
    qvtool::ignore_file_size_signal();
    // The command's status passes through the check of standard output, so the help, the version
    // and every table are covered without a check at each print.
    return qvtool::finish_standard_output(qvtool::run_command_line(argc, argv));
}
