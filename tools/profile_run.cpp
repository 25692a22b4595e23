/*
 * profile_run.cpp - check, then run ffmpeg and follow its progress.
 *
 * ffmpeg reports progress with -progress pipe:1 as key=value lines on its
 * standard output ("out_time_us=1200000", "progress=continue"), and its
 * errors, at -loglevel error, on standard error, which are passed on when
 * it fails, each line marked "ffmpeg: " and its control bytes escaped
 * (encoder libraries such as x265 also log there on success, so a
 * successful run stays quiet). Numbers from ffmpeg and ffprobe are read
 * with bounds: an absurd one is ignored, never computed with. The input's duration comes
 * from ffprobe; without it the bar shows the time done and no ETA.
 *
 * Invariants: ffmpeg never reads the terminal (-nostdin, and its standard
 * input is /dev/null), so it never stops to ask; it runs with -n unless the
 * user asked to overwrite, so even an output that appears after the check
 * is never replaced unasked.
 */
#include "profile_run.h"

#include "ffmpeg_probe.h"
#include "file_identity.h"
#include "profile_file.h"
#include "profile_lint.h"
#include "progress.h"
#include "qv_common.h"
#include "qv_tool.h"
#include "qvtp.h"
#include "subprocess.h"
#include "text_input.h"

#include <yyjson.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace qvtool {
namespace {

/* One question to ffprobe reads the start of the input: well under a
 * second; the bound only stops a hung program from hanging the tool. */
constexpr double k_ffprobe_seconds = 30.0;

/* What ffprobe says of the input. */
struct InputProbe {
    InputFacts facts;
    double duration = 0; /* seconds; 0 when unknown */
};

/* ffprobe beside the ffmpeg that runs, else the one on PATH. */
std::optional<std::string> locate_ffprobe(const std::string &ffmpeg) {
    std::string::size_type slash = ffmpeg.rfind('/');
    if (slash != std::string::npos) {
        if (auto beside = find_program(ffmpeg.substr(0, slash + 1) + "ffprobe")) return beside;
    }
    return find_program("ffprobe");
}

/* The longest input the bar believes, in seconds: ffmpeg's own limit is
 * far beyond it (int64 microseconds), and anything longer is a wrong or
 * hostile answer. */
constexpr double k_max_duration = 1e9;

/* ffprobe's duration, or 0 for one that is no finite length within bounds. */
double parse_duration(const char *text) {
    if (text == nullptr) return 0;
    char *end = nullptr;
    double seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(seconds > 0 && seconds <= k_max_duration)) return 0;
    return seconds;
}

/* `input` as ffprobe is to read it (ffmpeg_path_argument applied). */
InputProbe probe_input(const std::string &ffmpeg, const std::string &input) {
    InputProbe result;
    std::optional<std::string> ffprobe = locate_ffprobe(ffmpeg);
    if (!ffprobe) return result;
    const double seconds = question_seconds(k_ffprobe_seconds);
    ProcessResult r =
        run_captured({*ffprobe, "-v", "error", "-show_entries",
                      "format=duration:stream=codec_type,channels,pix_fmt", "-of", "json", input},
                     seconds);
    if (r.timed_out) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%g", seconds);
        throw Failure(*ffprobe + " did not answer within " + bound +
                      " s; it was killed and nothing was run");
    }
    if (r.status != 0) return result;
    yyjson_doc *doc = yyjson_read(r.out.data(), r.out.size(), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    result.duration = parse_duration(yyjson_get_str(yyjson_ptr_get(root, "/format/duration")));
    result.facts.has_video = result.facts.has_audio = false;
    yyjson_val *streams = yyjson_obj_get(root, "streams");
    std::size_t idx = 0, max = 0;
    yyjson_val *stream = nullptr;
    yyjson_arr_foreach(streams, idx, max, stream) {
        const char *type = yyjson_get_str(yyjson_obj_get(stream, "codec_type"));
        if (type && std::strcmp(type, "video") == 0 && !result.facts.has_video) {
            result.facts.has_video = true;
            if (const char *f = yyjson_get_str(yyjson_obj_get(stream, "pix_fmt")))
                result.facts.pixel_format = f;
        } else if (type && std::strcmp(type, "audio") == 0 && !result.facts.has_audio) {
            result.facts.has_audio = true;
            /* ffmpeg takes at most 512 channels; a count beyond is unknown. */
            double channels = yyjson_get_num(yyjson_obj_get(stream, "channels"));
            result.facts.channels =
                channels >= 1 && channels <= 512 ? static_cast<int>(channels) : 0;
        }
    }
    yyjson_doc_free(doc);
    return result;
}

/* Reads ffmpeg's -progress lines as they come, in whatever chunks. */
class ProgressReader {
  public:
    explicit ProgressReader(Progress &bar) : bar_(bar) {}
    void feed(const char *data, std::size_t size) {
        pending_.append(data, size);
        std::string::size_type end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            line(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
    }

  private:
    void line(const std::string &text) {
        const std::string key = "out_time_us=";
        if (text.compare(0, key.size(), key) != 0) return;
        /* "N/A", a negative time (before the first timestamp) or one beyond
         * any real input moves nothing. */
        const char *digits = text.c_str() + key.size();
        char *end = nullptr;
        errno = 0;
        long long us = std::strtoll(digits, &end, 10);
        if (end == digits || *end != '\0' || errno != 0 || us < 0 ||
            us > static_cast<long long>(k_max_duration * 1e6))
            return;
        bar_.update(us);
    }
    Progress &bar_;
    std::string pending_;
};

/* ffmpeg's standard error, kept up to a bound: the last lines say why. */
class ErrorLines {
  public:
    void feed(const char *data, std::size_t size) {
        text_.append(data, size);
        constexpr std::size_t limit = 64 * 1024;
        if (text_.size() > limit) {
            text_.erase(0, text_.size() - limit);
            cut_ = true;
        }
    }
    bool mentions(const std::string &words) const { return text_.find(words) != std::string::npos; }

    /* The kept lines as they are passed on to the terminal: each starts
     * with "ffmpeg: " and ends with a newline, and control bytes other than
     * tab (escape sequences, carriage returns, C1 controls) and bytes that
     * are no UTF-8 are shown as \xNN, so that nothing ffmpeg writes can move
     * the cursor, recolour or retitle the terminal, or pass for qv's words. */
    std::string shown() const {
        std::string out;
        std::string::size_type start = 0;
        if (cut_) { /* the first line lost its start */
            start = text_.find('\n');
            start = start == std::string::npos ? text_.size() : start + 1;
            out += "qv: ffmpeg's earlier lines are left out\n";
        }
        while (start < text_.size()) {
            std::string::size_type end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            out += "ffmpeg: " + printable(text_.substr(start, end - start)) + "\n";
            start = end + 1;
        }
        return out;
    }

  private:
    static std::string printable(const std::string &line) {
        std::string out;
        std::size_t i = 0;
        while (i < line.size()) {
            std::size_t n = utf8_length(line, i);
            if (n > 0) {
                out.append(line, i, n);
                i += n;
                continue;
            }
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(line[i]));
            out += hex;
            ++i;
        }
        return out;
    }

    /* The length of the printable character at `i`: 1 for ASCII other than
     * controls (tab excepted), 2 to 4 for a valid UTF-8 sequence that is no
     * C1 control; 0 for a byte to escape. */
    static std::size_t utf8_length(const std::string &s, std::size_t i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) return c == '\t' || (c >= 0x20 && c != 0x7f) ? 1 : 0;
        std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
        if (n == 0 || i + n > s.size()) return 0;
        unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
        /* The second byte's range rules out overlong forms, surrogates and
         * code points beyond U+10FFFF; C2 80..9F are the C1 controls. */
        unsigned char low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
        unsigned char high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
        if (c == 0xc2 && c1 < 0xa0) return 0;
        if (c1 < low || c1 > high) return 0;
        for (std::size_t k = 2; k < n; ++k) {
            unsigned char ck = static_cast<unsigned char>(s[i + k]);
            if (ck < 0x80 || ck > 0xbf) return 0;
        }
        return n;
    }

    std::string text_;
    bool cut_ = false;
};

/* Refuses an input that cannot be read twice from its start: ffprobe reads
 * it to describe it, then ffmpeg reads it again, so a pipe would give
 * ffmpeg only what ffprobe left (and a FIFO without a writer never opens). */
void require_seekable_input(const std::string &input, const std::string &for_child) {
    struct stat st {};
    if (stat(for_child.c_str(), &st) != 0)
        throw Failure(input + ": cannot read: " + std::strerror(errno));
    const char *what = S_ISFIFO(st.st_mode)   ? "a pipe or FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                                              : nullptr;
    if (what != nullptr)
        throw Failure(input + ": IN is " + what +
                      ", which can be read only once; ffprobe and ffmpeg each read IN from its "
                      "start: save it to a file first; nothing was run");
}

/* ffmpeg makes no folder: one that is missing would fail the run only
 * after the check and the probe, in ffmpeg's words. */
void require_output_folder(const std::string &output, const std::string &output_arg) {
    std::filesystem::path folder = std::filesystem::path(output_arg).parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw Failure(output + ": the folder " + folder.string() +
                      (std::filesystem::exists(folder, ec)
                           ? " is not a folder; choose another OUTBASE"
                           : " does not exist; create it first") +
                      "; nothing was run");
}

void report_findings(const std::string &file, const std::vector<Finding> &findings) {
    for (const Finding &f : findings)
        std::fprintf(stderr, "qv: %s: %s%s\n", input_label(file).c_str(),
                     f.problem ? "" : "note: ", f.text.c_str());
}

} // namespace

int profile_run(const std::string &file, const std::string &input, const std::string &output_base,
                const RunOptions &options) {
    if (input.empty()) throw Failure("IN is empty: name the input file");
    if (output_base.empty()) throw Failure("OUTBASE is empty: name the output");
    std::optional<std::string> ffmpeg = locate_ffmpeg(options.ffmpeg);
    if (!ffmpeg) throw Failure("no ffmpeg on PATH; install it or name it with --ffmpeg PATH");
    ProfileSlot slot(import_profile_text(file, read_profile_text(file)));
    qv_clear_warnings();
    std::string output = output_name(slot.index(), output_base);

    /* Every check looks at the names exactly as ffmpeg and ffprobe will
     * open them, so that what is checked is what they read and write. */
    bool input_is_own = false, output_is_own = false;
    const std::string input_arg = ffmpeg_path_argument(name_for_child(input, &input_is_own));
    const std::string output_arg = ffmpeg_path_argument(name_for_child(output, &output_is_own));
    if (output_is_own)
        throw Failure(output + ": names a descriptor of qv's own (/dev/stdout, /dev/fd/N, "
                               "/proc/self/...), which is not ffmpeg's; name a file as OUTBASE");
    if (access(input_arg.c_str(), R_OK) != 0)
        throw Failure(input + ": cannot read: " + std::strerror(errno));
    require_seekable_input(input, input_arg);
    std::optional<FileId> input_id = file_id_of_name(input_arg, STDIN_FILENO);
    if (input_id && input_id == file_id_of_name(output_arg, STDOUT_FILENO))
        throw Failure(output + " is the input " + input + "; choose another OUTBASE");
    if (!options.overwrite && access(output_arg.c_str(), F_OK) == 0)
        throw Failure(output + " exists; give --overwrite to replace it");
    require_output_folder(output, output_arg);

    InputProbe in = probe_input(*ffmpeg, input_arg);
    std::vector<Finding> findings = lint_fields(slot.index());
    FfmpegProbe probe(*ffmpeg);
    std::vector<Finding> command = lint_command(slot.index(), probe, output, in.facts);
    findings.insert(findings.end(), command.begin(), command.end());
    report_findings(file, findings);
    int problems = 0;
    for (const Finding &f : findings) problems += f.problem ? 1 : 0;
    if (problems > 0 && !options.force)
        throw Failure(input_label(file) + ": " + std::to_string(problems) + " problem" +
                      (problems == 1 ? "" : "s") +
                      ": ffmpeg would refuse the command; nothing "
                      "was run (--force runs it anyway)");

    bool existed = access(output_arg.c_str(), F_OK) == 0;
    /* ffmpeg_command applies ffmpeg_path_argument again, which changes
     * nothing the second time. */
    std::vector<std::string> argv = ffmpeg_command(
        slot.index(), *ffmpeg,
        {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-progress", "pipe:1"},
        input_arg, output_arg, options.overwrite);
    ErrorLines errors;
    auto started = std::chrono::steady_clock::now();
    ProcessResult r;
    {
        /* Microseconds of the input, as ffmpeg counts its progress. */
        Progress bar(static_cast<int64_t>(in.duration * 1e6), 1000000, true);
        ProgressReader progress(bar);
        r = run_streaming(
            argv, [&](const char *d, std::size_t n) { progress.feed(d, n); },
            [&](const char *d, std::size_t n) { errors.feed(d, n); }, 0);
    } /* the bar's line is erased before anything else is written */
    if (r.status != 0) {
        std::fputs(errors.shown().c_str(), stderr);
        /* ffmpeg leaves what it wrote before it failed. It is removed only
         * when it cannot be someone else's: there was no file before, and
         * ffmpeg did not stop at one that appeared since (-n). */
        bool appeared = errors.mentions("already exists");
        bool removed = !existed && !appeared && std::remove(output_arg.c_str()) == 0;
        std::string how =
            r.signal ? "was killed by " + signal_name(r.signal) + " (" + strsignal(r.signal) + ")"
            : r.passed_signal ? "was interrupted by " + signal_name(r.passed_signal) + " (" +
                                    strsignal(r.passed_signal) + ")"
                              : "failed";
        std::fprintf(stderr, "qv: ffmpeg %s (exit status %d)%s\n", how.c_str(), r.status,
                     removed ? "; its partial output was removed" : "");
        return r.status;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s -> %s: done in %.1f s\n", input.c_str(), output.c_str(), seconds);
    return 0;
}

} // namespace qvtool
