/*
 * profile_run.cpp - check, then run ffmpeg and follow its progress.
 *
 * ffmpeg reports progress with -progress pipe:1 as key=value lines on its
 * standard output ("out_time_us=1200000", "progress=continue"), and its
 * errors, at -loglevel error, on standard error, which are passed on when
 * it fails (encoder libraries such as x265 also log there on success, so a
 * successful run stays quiet). The input's duration comes
 * from ffprobe; without it the bar shows the time done and no ETA.
 *
 * Invariants: ffmpeg never reads the terminal (-nostdin, and its standard
 * input is /dev/null), so it never stops to ask; it runs with -n unless the
 * user asked to overwrite, so even an output that appears after the check
 * is never replaced unasked.
 */
#include "profile_run.h"

#include "ffmpeg_probe.h"
#include "profile_file.h"
#include "profile_lint.h"
#include "progress.h"
#include "qv_common.h"
#include "qv_tool.h"
#include "qvtp.h"
#include "subprocess.h"
#include "text_input.h"

#include <yyjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace qvtool {
namespace {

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

InputProbe probe_input(const std::string &ffmpeg, const std::string &input) {
    InputProbe result;
    std::optional<std::string> ffprobe = locate_ffprobe(ffmpeg);
    if (!ffprobe) return result;
    ProcessResult r = run_captured({*ffprobe, "-v", "error", "-show_entries",
                                    "format=duration:stream=codec_type,channels,pix_fmt", "-of",
                                    "json", input[0] == '-' ? "./" + input : input},
                                   30.0);
    if (r.status != 0) return result;
    yyjson_doc *doc = yyjson_read(r.out.data(), r.out.size(), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    const char *duration = yyjson_get_str(yyjson_ptr_get(root, "/format/duration"));
    if (duration) result.duration = std::atof(duration);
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
            result.facts.channels =
                static_cast<int>(yyjson_get_int(yyjson_obj_get(stream, "channels")));
        }
    }
    yyjson_doc_free(doc);
    return result;
}

/* The same file, by inode when both exist, else by resolved path. */
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return false;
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
        if (text.compare(0, key.size(), key) == 0) {
            long long us = std::atoll(text.c_str() + key.size());
            if (us >= 0) bar_.update(us);
        }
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
        if (text_.size() > limit) text_.erase(0, text_.size() - limit);
    }
    const std::string &text() const { return text_; }

  private:
    std::string text_;
};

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

    if (access(input.c_str(), R_OK) != 0)
        throw Failure(input + ": cannot read: " + std::strerror(errno));
    if (same_file(input, output))
        throw Failure(output + " is the input " + input + "; choose another OUTBASE");
    if (!options.overwrite && access(output.c_str(), F_OK) == 0)
        throw Failure(output + " exists; give --overwrite to replace it");

    InputProbe in = probe_input(*ffmpeg, input);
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

    bool existed = access(output.c_str(), F_OK) == 0;
    std::vector<std::string> argv = ffmpeg_command(
        slot.index(), *ffmpeg,
        {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-progress", "pipe:1"},
        input, output, options.overwrite);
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
        std::fputs(errors.text().c_str(), stderr);
        /* ffmpeg leaves what it wrote before it failed. It is removed only
         * when it cannot be someone else's: there was no file before, and
         * ffmpeg did not stop at one that appeared since (-n). */
        bool appeared = errors.text().find("already exists") != std::string::npos;
        bool removed = !existed && !appeared && std::remove(output.c_str()) == 0;
        std::string how =
            r.signal ? "was killed by " + signal_name(r.signal) + " (" + strsignal(r.signal) + ")"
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
