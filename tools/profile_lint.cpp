/*
 * profile_lint.cpp - the findings of `qv profile check`.
 *
 * The command is judged from the library's own option text, split into its
 * options, so what is checked is exactly what `qv profile command` prints.
 * ffmpeg's way with such a command line, followed here step by step:
 *   1. -ac and -ar are read as 32-bit ints before anything else;
 *   2. the muxer comes from -f (names match regardless of case) or from the
 *      output name's extension;
 *   3. one video and one audio stream are taken from the input when the
 *      muxer has a default codec of that kind;
 *   4. each stream gets the encoder -c names, else the first encoder of the
 *      muxer's default codec that is not experimental;
 *   5. the stream options must suit that encoder: sample format, rate and
 *      channel layout within its lists, a picture size and frame rate
 *      ffmpeg can represent, and a bitrate in bit/s.
 * Every message quotes the text ffmpeg itself prints for the refusal.
 *
 * Invariant: a finding is a problem only when ffmpeg (or the library)
 * refuses; anything else is a note.
 */
#include "profile_lint.h"

#include "profile_file.h"
#include "qv_tool.h"
#include "qvtp.h"

#include <yyjson.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace qvtool {
namespace {

// Collects what is wrong or surprising about a profile in stages: the JSON text, its FileType
// member, the stored fields, and the ffmpeg command the profile gives. Each stage is a public lint
// function that returns its findings in the order found instead of stopping at the first. The text
// stage also hands back a copy that can be imported; the later stages need the index of the
// imported profile. The command stage parses the library's option pieces into Options and lets
// CommandLint compare them with what the FfmpegProbe knows of muxers, encoders and formats. There
// the muxer is settled first, then the streams, then an encoder for each, since each check relies
// on the one before.
Finding problem(std::string text) { return {true, std::move(text)}; }
Finding note(std::string text) { return {false, std::move(text)}; }

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, so bytes above 0x7F must go through
    // unsigned char.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/* FIELD "TEXT", the way every finding names a field. */
std::string shown(int32_t profile, const char *field) {
    return std::string(field) + " " + quoted_text(qvtp_profile_get(profile, field));
}

// Starts with a semicolon because it is appended to a finished statement; a hint on what to use
// instead may follow it.
std::string said(const std::string &ffmpeg_text) { return "; ffmpeg: \"" + ffmpeg_text + "\""; }

/* ------------------------------------------------------------------------
 * The JSON text
 * ---------------------------------------------------------------------- */

std::size_t edit_distance(const std::string &a, const std::string &b) {
    // Levenshtein distance with a single row: after round i, row[j] is the number of edits between
    // the first i letters of a and the first j of b. For "ab" and "b" the row goes 0 1, then 1 1,
    // then 2 1, so the distance is 1. Empty strings work too: the result is then the other
    // string's length.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's row[j - 1], which the round overwrites before it is needed
        // for the substitution case.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

/* The field a mistyped key most likely meant: the same name in other
 * letter case, else the closest within a few edits; "" for none. */
std::string nearest_field(const std::string &key) {
    std::string best;
    // One more than the edits allowed, because the test below is strict: a key of 7 letters may be
    // 2 edits away, one of 16 letters 4. The strict test also makes the first of equally close
    // fields win.
    std::size_t best_distance = std::max<std::size_t>(2, key.size() / 4) + 1;
    for (int32_t f = 0; f < qvtp_profile_field_count(); ++f) {
        std::string name = qvtp_profile_field_name(f);
        std::size_t d = edit_distance(lower(key), lower(name));
        if (d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    return best;
}

bool is_field_name(const std::string &key) {
    // Letter case counts here. A key that differs only in case is therefore unknown, and
    // nearest_field() then finds it at distance 0.
    for (int32_t f = 0; f < qvtp_profile_field_count(); ++f)
        if (key == qvtp_profile_field_name(f)) return true;
    return false;
}

/* What the import makes of a member's value, when it is not simply stored. */
std::optional<std::string> value_note(const std::string &key, yyjson_val *value) {
    // yyjson uses the real type for numbers with a fraction or an exponent and for integers too
    // large for 64 bits, so 192000.0 comes here although its value is whole.
    if (yyjson_is_real(value)) {
        double v = yyjson_get_real(value);
        // yyjson allocates this text with malloc when no allocator is given, so it is copied and
        // then released with free. It returns null when it cannot write the value.
        char *written = yyjson_val_write(value, 0, nullptr);
        std::string text = written != nullptr ? written : "a real number";
        std::free(written);
        char whole[32];
        // A huge real would be cut off at 31 characters, but the result is used only for values
        // below 2^32, which have at most 10 digits.
        std::snprintf(whole, sizeof whole, "%.0f", v);
        // A whole number from 0 up to 2^32-1 can be repaired by quoting it: 192000.0 gives
        // "192000". For 1.5, -3.0 or 1e12 the message asks for a whole number instead.
        std::string fix = std::isfinite(v) && v >= 0 && v == std::floor(v) && v < 4294967296.0
                              ? std::string("; write it as \"") + whole + "\""
                              : "; write a whole number";
        return key + " " + text + " is not an integer: the import drops it" + fix;
    }
    if (yyjson_is_null(value) || yyjson_is_arr(value) || yyjson_is_obj(value))
        return key + " is " +
               (yyjson_is_null(value)  ? "null"
                : yyjson_is_arr(value) ? "an array"
                                       : "an object") +
               ": the import ignores it";
    if (yyjson_is_str(value)) {
        std::size_t length = yyjson_get_len(value);
        const char *text = yyjson_get_str(value);
        if (std::strlen(text) < length)
            return key + " holds \\u0000: the import keeps only the text before it";
        if (length > 127)
            return key + " is " + std::to_string(length) +
                   " bytes long: the import keeps the first 127 (fewer when the cut would split a "
                   "character)";
    }
    // Integers, booleans and strings of up to 127 bytes without a NUL get here and need no note.
    return std::nullopt;
}

} // namespace

// *importable is set in every case: to json itself, or to json without its byte-order mark. A text
// that is not a JSON object adds no finding about that here.
std::vector<Finding> lint_json_text(const std::string &json, std::string *importable) {
    std::vector<Finding> findings;
    *importable = json;
    // compare() looks at no more than the characters present, so an empty or shorter text simply
    // does not match.
    if (json.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        findings.push_back(problem(
            "the text starts with a UTF-8 byte-order mark (bytes EF BB BF, added by some editors); "
            "strict JSON has no such mark and the library refuses the text (ERR_INVALID_ARG): save "
            "it without the mark. The rest is checked as if it were not there"));
        // Parsing goes on with the stripped copy; with the mark in place yyjson would refuse the
        // text and the members would go unchecked.
        importable->erase(0, 3);
    }
    yyjson_doc *doc = yyjson_read(importable->data(), importable->size(), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (yyjson_is_obj(root)) {
        std::set<std::string> seen;
        std::size_t idx = 0, max = 0;
        yyjson_val *key = nullptr, *value = nullptr;
        yyjson_obj_foreach(root, idx, max, key, value) {
            // Built with the length, so that a key with an embedded NUL is compared whole and
            // cannot pass for the field name in front of the NUL.
            std::string name(yyjson_get_str(key), yyjson_get_len(key));
            // idx counts from 0, the message from 1. Members that are skipped below still count,
            // so the number is the position in the text.
            std::string member = "member " + std::to_string(idx + 1);
            // Handled before the other tests, so FileType is reported neither as an unknown member
            // nor as a repeated one.
            if (name == "FileType") {
                /* FileType is checked against the derived type by the caller's
                 * library view; here only its kind matters. */
                if (!yyjson_is_str(value))
                    findings.push_back(note("FileType (" + member + ") is ignored on import"));
                continue;
            }
            if (!is_field_name(name)) {
                std::string near = nearest_field(name);
                findings.push_back(note("unknown member " + quoted_text(name.c_str()) + " (" +
                                        member + ") is ignored on import" +
                                        (near.empty() ? "" : "; did you mean \"" + near + "\"?")));
                continue;
            }
            // The name is recorded before its value is looked at, so a first member whose value is
            // dropped still makes later ones repeats: with VideoWidth given as 1.5 and then as
            // 640, both members get a note.
            if (!seen.insert(name).second) {
                findings.push_back(note(name + " appears again (" + member +
                                        "): the first one counts, this one is ignored"));
                continue;
            }
            if (auto text = value_note(name, value)) findings.push_back(note(*text));
        }
    }
    // The keys and values belong to the document, so it must outlive the loop; the findings hold
    // copies.
    yyjson_doc_free(doc);
    return findings;
}

// Needs the imported profile, because the derived type is the library's answer. A text that still
// has its byte-order mark does not parse and gives no finding; the copy from lint_json_text() has
// it removed.
std::vector<Finding> lint_file_type_member(const std::string &json, int32_t profile) {
    std::vector<Finding> findings;
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    // yyjson returns null for a missing member, a root that is not an object, or a failed parse,
    // and yyjson_is_str() is false for null, so these cases need no tests of their own.
    yyjson_val *given = yyjson_obj_get(yyjson_doc_get_root(doc), "FileType");
    const char *derived = qvtp_profile_file_type(profile);
    if (yyjson_is_str(given) && std::strcmp(yyjson_get_str(given), derived) != 0)
        findings.push_back(note("FileType " + quoted_text(yyjson_get_str(given)) +
                                " is ignored on import: the file type comes from FormatCreator (" +
                                quoted_text(derived) + ")"));
    yyjson_doc_free(doc);
    return findings;
}

namespace {

/* ------------------------------------------------------------------------
 * The library's view
 * ---------------------------------------------------------------------- */

/* Fields that take no part in the option text, with their creation value. */
struct UnusedField {
    const char *name;
    const char *initial;
};
// The initial value also tells means_default() which other spellings count as unset: "false"
// admits 0 and False, "" admits 0.
constexpr UnusedField k_unused_fields[] = {
    {"FormatQuality", "0"},
    {"ProfileEnableMrfCrf444", "false"},
    {"HardwareAccelerationEnabled", "false"},
    {"AlwaysReencode", "false"},
    {"VideoPixelAspectRatioNumerator", ""},
    {"VideoPixelAspectRatioDenominator", ""},
};

// Decides whether a text says no more than a new profile would, so that it deserves no note. An
// empty text passes for each field. With "false" as the initial value, "0" passes and "true" does
// not; with "0" as the initial value, "5" does not.
bool means_default(const char *text, const char *initial) {
    if (std::strcmp(text, initial) == 0 || text[0] == '\0') return true;
    if (std::strcmp(initial, "false") == 0)
        return std::strcmp(text, "0") == 0 || std::strcmp(text, "False") == 0;
    return std::strcmp(initial, "") == 0 && std::strcmp(text, "0") == 0;
}

void note_unused_fields(int32_t profile, std::vector<Finding> &findings) {
    for (const UnusedField &f : k_unused_fields) {
        const char *text = qvtp_profile_get(profile, f.name);
        // An invalid text is left to lint_fields(), which reports it as a problem; a note that it
        // is unused would only add noise.
        if (qvtp_profile_field_valid(profile, f.name) && !means_default(text, f.initial))
            findings.push_back(
                note(shown(profile, f.name) + ": the ffmpeg options never use this field"));
    }
}

/* A pair of numbers gives its option only when both are non-zero. */
void note_half_pairs(int32_t profile, const char *first, const char *second, const char *what,
                     std::vector<Finding> &findings) {
    // Empty and 0 are treated alike, as both leave the parsed number at zero. VideoWidth 1280 with
    // an empty VideoHeight gives a note that names both fields; two numbers or none give nothing.
    bool has_first = qvtp_profile_parsed_uint(profile, first) != 0;
    bool has_second = qvtp_profile_parsed_uint(profile, second) != 0;
    if (has_first == has_second) return;
    const char *given = has_first ? first : second;
    const char *missing = has_first ? second : first;
    findings.push_back(note(shown(profile, given) + " without " + missing + " (" +
                            quoted_text(qvtp_profile_get(profile, missing)) + "): no " + what +
                            " option; the output keeps the input's"));
}

void note_zeros(int32_t profile, std::vector<Finding> &findings) {
    for (const char *field : {"AudioBitrate", "AudioBitsPerSample", "AudioChannelCount",
                              "AudioSampleRate", "VideoBitrate"}) {
        // An empty text is the usual way to leave an option out and gets no note. An invalid one
        // is already a problem from lint_fields(), hence the validity test beside the test for
        // zero. Width, height and frame rate are missing from the list because note_half_pairs()
        // covers them.
        const char *text = qvtp_profile_get(profile, field);
        if (text[0] != '\0' && qvtp_profile_field_valid(profile, field) &&
            qvtp_profile_parsed_uint(profile, field) == 0)
            findings.push_back(note(shown(profile, field) + ": 0 leaves the option out"));
    }
}

} // namespace

std::vector<Finding> lint_fields(int32_t profile) {
    std::vector<Finding> findings;
    // Walks the library's own field table, so a field added there is checked without a change
    // here. Problems come first in the result, notes after them.
    for (int32_t f = 0; f < qvtp_profile_field_count(); ++f) {
        const char *name = qvtp_profile_field_name(f);
        if (!qvtp_profile_field_valid(profile, name))
            findings.push_back(problem(shown(profile, name) + ": invalid " +
                                       qvtp_profile_field_type(f) + " (ERR_FIELD_INVALID:" + name +
                                       ")"));
    }
    // Empty for a number that fits as well as for an empty or invalid text, so an invalid
    // FormatQuality is reported once, as a problem.
    std::string quality = format_quality_note(profile);
    if (!quality.empty()) findings.push_back(note(quality));
    note_unused_fields(profile, findings);
    note_half_pairs(profile, "VideoWidth", "VideoHeight", "-s", findings);
    note_half_pairs(profile, "VideoFrameRateNumerator", "VideoFrameRateDenominator", "-r",
                    findings);
    note_zeros(profile, findings);
    return findings;
}

namespace {

/* ------------------------------------------------------------------------
 * The ffmpeg command
 * ---------------------------------------------------------------------- */

/* The option text, read back into the settings it carries. */
struct Options {
    // In the strings, empty means that the option is absent.
    std::string format;        /* -f */
    std::string video_encoder; /* -c:v */
    std::string audio_encoder; /* -c:a */
    // Optional, so that an absent option differs from any number, and wider than 32 bits, so that
    // values ffmpeg cannot hold survive to be compared with INT_MAX.
    std::optional<unsigned long long> audio_bitrate, channels, sample_rate, video_bitrate;
    std::string sample_format; /* -sample_fmt */
    // Width and height, and numerator and denominator.
    std::optional<std::pair<unsigned long long, unsigned long long>> size, rate;
};

std::pair<unsigned long long, unsigned long long> number_pair(const std::string &text, char sep) {
    // The text must contain sep: without it npos + 1 wraps to 0 and both numbers are read from the
    // start. strtoull stops at the first character that is not a digit, so 1920x1080 gives 1920
    // and 1080.
    std::string::size_type at = text.find(sep);
    return {std::strtoull(text.c_str(), nullptr, 10),
            std::strtoull(text.c_str() + at + 1, nullptr, 10)};
}

Options read_options(int32_t profile) {
    Options o;
    std::vector<std::string> words = option_pieces(profile);
    // Relies on the pieces being strict pairs of option and value. A single piece left at the end
    // is not read, and an option not listed below is skipped together with its value.
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
        const std::string &opt = words[i], &value = words[i + 1];
        // Worked out for each value but used only by the numeric options; for a name such as an
        // encoder's the result has no meaning. Numbers beyond 64 bits saturate, which still leaves
        // them above the limits checked later.
        unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
        if (opt == "-f")
            o.format = value;
        else if (opt == "-c:v")
            o.video_encoder = value;
        else if (opt == "-c:a")
            o.audio_encoder = value;
        else if (opt == "-b:a")
            o.audio_bitrate = number;
        else if (opt == "-ac")
            o.channels = number;
        else if (opt == "-ar")
            o.sample_rate = number;
        else if (opt == "-sample_fmt")
            o.sample_format = value;
        else if (opt == "-b:v")
            o.video_bitrate = number;
        else if (opt == "-s")
            o.size = number_pair(value, 'x');
        else if (opt == "-r")
            o.rate = number_pair(value, '/');
    }
    return o;
}

/* A muxer whose video codec makes still pictures (mp3 and flac: png) takes
 * an input's video only as cover art beside its audio: ffmpeg refuses an
 * output of that muxer from video alone. */
bool is_picture_codec(const std::string &codec) { return codec == "png" || codec == "mjpeg"; }

/* Judges one profile's command; findings go into `out`. */
class CommandLint {
  public:
    // The probe, the input facts and the findings are held by reference and must outlive this
    // object. The options are read once here, so later changes to the profile are not seen.
    CommandLint(int32_t profile, FfmpegProbe &ffmpeg, std::string output, const InputFacts &input,
                std::vector<Finding> &out)
        : p_(profile), ffmpeg_(ffmpeg), output_(std::move(output)), input_(input), out_(out),
          o_(read_options(profile)) {}

    void run() {
        ffmpeg_.prefetch();
        // Does not end the run: a value too large for an int is reported here, and check_audio()
        // leaves it out, so the remaining settings are still judged.
        check_int_options();
        // The checks below dereference muxer_, which is set only when this returns true.
        if (!choose_muxer()) return;
        // A stream reaches the output only if the input has one and the muxer has a default codec
        // for that kind.
        bool audio = input_.has_audio && !muxer_->audio_codec.empty();
        bool video = input_.has_video && !muxer_->video_codec.empty();
        // An mp3 output from an input with video alone ends here. Going on would judge video
        // settings for an output that ffmpeg refuses anyway.
        if (video && !audio && is_picture_codec(muxer_->video_codec)) {
            out_.push_back(problem(shown(p_, "FormatCreator") + ": " + muxer_->name +
                                   " takes video only as a cover picture beside audio, and this "
                                   "input has no audio stream"));
            return;
        }
        // Comes before the test for no streams at all, so the useless settings are noted in that
        // case too.
        note_streamless_settings(video, audio);
        if (!video && !audio) {
            out_.push_back(problem(shown(p_, "FormatCreator") + ": " + muxer_->name +
                                   " takes no stream this input has" +
                                   said("Output file #0 does not contain any stream")));
            return;
        }
        if (video) {
            // A null encoder has been reported by choose_encoder() and has no lists to check
            // against. Video and audio are judged independently, so a failure in one does not hide
            // findings in the other.
            if (const EncoderInfo *e = choose_encoder(o_.video_encoder, muxer_->video_codec))
                check_video(*e);
        }
        if (audio) {
            if (const EncoderInfo *e = choose_encoder(o_.audio_encoder, muxer_->audio_codec))
                check_audio(*e);
        }
    }

  private:
    /* ffmpeg reads -ac and -ar as 32-bit ints when it parses the command
     * line, before it looks at any stream. */
    void check_int_options() {
        auto check = [&](const std::optional<unsigned long long> &v, const char *field,
                         const char *option) {
            // An absent option passes. 2147483647 is accepted, 2147483648 is the first value
            // refused.
            if (v && *v > INT_MAX)
                out_.push_back(problem(
                    shown(p_, field) + ": ffmpeg reads -" + option + " as a 32-bit int" +
                    said(std::string("The value for ") + option + " was " + std::to_string(*v) +
                         " which is not within -2147483648.000000 - "
                         "2147483647.000000")));
        };
        check(o_.channels, "AudioChannelCount", "ac");
        check(o_.sample_rate, "AudioSampleRate", "ar");
    }

    bool choose_muxer() {
        std::string fc = shown(p_, "FormatCreator");
        if (!o_.format.empty()) {
            // With -f present the output name plays no part in the choice; it can only cause a
            // note.
            muxer_ = ffmpeg_.muxer(o_.format);
            if (!muxer_) {
                out_.push_back(problem(fc + ": this ffmpeg has no muxer of that name" +
                                       said("Requested output format '" + o_.format +
                                            "' is not a suitable output format") +
                                       format_fix(o_.format)));
                return false;
            }
            // The muxer was found, so a difference can only be one of spelling, such as Matroska
            // for matroska. That works and is only a note.
            if (muxer_->name != o_.format)
                out_.push_back(note(fc +
                                    ": ffmpeg matches muxer names regardless of case and "
                                    "writes " +
                                    muxer_->name));
            note_unusual_extension();
            return true;
        }
        // Without -f ffmpeg goes by the output name. An extension it knows is then enough, and a
        // missing FormatCreator is no finding.
        std::string guessed = ffmpeg_.muxer_for_file_name(output_);
        muxer_ = guessed.empty() ? nullptr : ffmpeg_.muxer(guessed);
        if (!muxer_) {
            // The options lack -f either because the field is empty or because its text is not a
            // plain name; the message says which.
            const char *text = qvtp_profile_get(p_, "FormatCreator");
            std::string why = text[0] == '\0'
                                  ? "no FormatCreator: the options name no format"
                                  : "not a plain name (ASCII letters, digits, _), so the "
                                    "options name no format";
            out_.push_back(problem(
                fc + ": " + why + " and ffmpeg finds none for the output name" +
                said("Unable to find a suitable output format for '" + output_ + "'") +
                "; set FormatCreator to a muxer, e.g. matroska, mp4 or wav (ffmpeg -muxers lists "
                "them)"));
            return false;
        }
        return true;
    }

    /* The FormatCreator that would have worked: the muxer ffmpeg uses for
     * files with that extension, the library name that selects that encoder,
     * or a muxer whose default codec it is. */
    std::string format_fix(const std::string &name) {
        // Tries the name as a file extension first, through a made-up file name of which only the
        // ending matters: mkv gives matroska. An encoder comes next, then a codec, and last the
        // pointer to ffmpeg's list.
        std::string by_extension = ffmpeg_.muxer_for_file_name("probe." + name);
        if (!by_extension.empty())
            return "; use \"" + by_extension + "\", ffmpeg's muxer for ." + name + " files";
        if (ffmpeg_.encoder(name)) {
            // Which encoder each of these values selects is asked of the library instead of being
            // written down here, so the hint follows the library. The first match wins.
            for (const char *leading : {"hevc", "mp4", "h264", "aac", "mp3"})
                if (selects_encoder(leading, name))
                    return "; " + name + " is an encoder: FormatCreator \"" + leading +
                           "\" selects it";
            return "; " + name + " is an encoder, not a format: FormatCreator names a muxer";
        }
        if (ffmpeg_.is_codec(name)) {
            std::vector<std::string> muxers = ffmpeg_.muxers_defaulting_to(name);
            if (!muxers.empty())
                return "; " + name + " is a codec: use \"" + muxers.front() +
                       "\", a muxer that writes " + name + " by default";
            return "; " + name + " is a codec, not a format: FormatCreator names a muxer";
        }
        return "; ffmpeg -muxers lists the names";
    }

    /* Whether the library's option text for FormatCreator `leading` starts
     * with "-c:? <encoder> ". */
    static bool selects_encoder(const char *leading, const std::string &encoder) {
        // Builds a throwaway profile to see what the library makes of the value. If none can be
        // created the answer is false, which costs no more than a hint.
        int32_t index = qvtp_profile_create(nullptr);
        if (index < 0) return false;
        // Comes after the test for a negative index, so that only a real entry is destroyed; from
        // here on each return frees it.
        ProfileSlot slot(index);
        qvtp_profile_set(index, "FormatCreator", leading);
        std::vector<std::string> words = option_pieces(index);
        // rfind() from position 0 is a test for a prefix, and accepts -c:v and -c:a alike. The
        // size test guards the two pieces read after it.
        return words.size() >= 2 && words[0].rfind("-c:", 0) == 0 && words[1] == encoder;
    }

    /* With -f the muxer is fixed, whatever the output's extension; a name
     * players do not expect is worth a note. */
    void note_unusual_extension() {
        std::string::size_type dot = output_.rfind('.');
        // Lower case, so that out.MKV matches mkv. A name without a dot has an empty extension and
        // gets the note, unless the muxer lists no extensions at all.
        std::string extension = dot == std::string::npos ? "" : lower(output_.substr(dot + 1));
        const std::vector<std::string> &usual = muxer_->extensions;
        if (usual.empty() || std::find(usual.begin(), usual.end(), extension) != usual.end())
            return;
        out_.push_back(note("the output is named " + output_ + "; " + muxer_->name +
                            " files are usually ." + usual.front() + " (ffmpeg writes " +
                            muxer_->name + " whatever the name)"));
    }

    void note_streamless_settings(bool video, bool audio) {
        auto note_if = [&](bool given, const char *fields, bool has, const char *kind) {
            if (given && !has)
                out_.push_back(
                    note(std::string(fields) + ": " + muxer_->name + " output carries no " + kind +
                         (input_.has_video && input_.has_audio ? "" : " from this input") +
                         ", so these settings have no effect"));
        };
        // These test whether an option is present, not its value.
        note_if(o_.size || o_.rate || o_.video_bitrate, "the video settings", video, "video");
        note_if(o_.channels || o_.sample_rate || o_.audio_bitrate || !o_.sample_format.empty(),
                "the audio settings", audio, "audio");
    }

    const EncoderInfo *choose_encoder(const std::string &named, const std::string &codec) {
        // An encoder named by the options is taken as it is, with no fallback to the muxer's
        // default codec, just as ffmpeg does with -c. Null means that a problem has already been
        // added.
        if (!named.empty()) {
            const EncoderInfo *e = ffmpeg_.encoder(named);
            if (!e)
                out_.push_back(problem(shown(p_, "FormatCreator") + ": this ffmpeg has no " +
                                       named + " encoder" +
                                       said("Unknown encoder '" + named + "'")));
            return e;
        }
        const EncoderInfo *e = ffmpeg_.default_encoder(codec);
        if (!e)
            out_.push_back(
                problem(shown(p_, "FormatCreator") + ": this ffmpeg has no encoder for " +
                        muxer_->name + "'s default codec " + codec +
                        said("Automatic encoder selection failed ... Default encoder "
                             "for format " +
                             muxer_->name + " (codec " + codec + ") is probably disabled")));
        return e;
    }

    /* ---- audio ---- */

    void check_audio(const EncoderInfo &e) {
        // The count the encoder will see: the one asked for, or the input's when none is given or
        // the given one does not fit an int. It is used here just to tell mono from the rest.
        long long out_channels = o_.channels && *o_.channels <= INT_MAX
                                     ? static_cast<long long>(*o_.channels)
                                     : input_.channels;
        if (!o_.sample_format.empty()) check_sample_format(e, out_channels == 1);
        // Values above INT_MAX were reported by check_int_options(), so they are not judged twice.
        if (o_.sample_rate && *o_.sample_rate <= INT_MAX) check_sample_rate(e);
        if (o_.channels && *o_.channels <= INT_MAX) check_channels(e);
        if (o_.audio_bitrate) check_bitrate(e, "AudioBitrate", *o_.audio_bitrate);
    }

    /* For one channel, packed and planar formats are the same thing, and
     * ffmpeg takes either for the other. */
    static bool takes_format(const EncoderInfo &e, const std::string &format, bool mono) {
        const std::vector<std::string> &list = e.sample_formats;
        // An empty list means the encoder names no restriction. Otherwise s16 passes if listed,
        // and for one channel also if only s16p is; for two channels s16p does not help.
        if (list.empty() || std::find(list.begin(), list.end(), format) != list.end()) return true;
        return mono && std::find(list.begin(), list.end(), format + "p") != list.end();
    }

    /* The AudioBitsPerSample values this encoder takes (the option is
     * always "s" and the number). */
    static std::vector<std::string> bits_taken(const EncoderInfo &e, bool mono) {
        std::vector<std::string> bits;
        for (const std::string &f : e.sample_formats) {
            // For one channel the planar suffix is dropped first. A list of s16p and s32p thus
            // gives 16 and 32 for mono but nothing for stereo, where the p fails the test for
            // digits. Formats such as fltp and u8 do not start with s and are passed over.
            std::string packed =
                mono && f.size() > 1 && f.back() == 'p' ? f.substr(0, f.size() - 1) : f;
            if (packed.size() > 1 && packed[0] == 's' &&
                packed.find_first_not_of("0123456789", 1) == std::string::npos &&
                std::find(bits.begin(), bits.end(), packed.substr(1)) == bits.end())
                bits.push_back(packed.substr(1));
        }
        return bits;
    }

    std::string bits_fix(const EncoderInfo &e, bool mono) {
        std::vector<std::string> bits = bits_taken(e, mono);
        std::string formats;
        for (const std::string &f : e.sample_formats) formats += (formats.empty() ? "" : " ") + f;
        // No number would work here, for example for stereo with planar formats only, so the
        // advice is to drop the option and let ffmpeg choose.
        if (bits.empty())
            return "; leave AudioBitsPerSample empty (" + e.name + " takes " + formats + ")";
        std::string list;
        // Joins the numbers as in a sentence: "16", "16 or 32", "16, 24 or 32".
        for (std::size_t i = 0; i < bits.size(); ++i)
            list += (i == 0 ? "" : i + 1 == bits.size() ? " or " : ", ") + bits[i];
        return "; use AudioBitsPerSample " + list + ", or leave it empty";
    }

    void check_sample_format(const EncoderInfo &e, bool mono) {
        std::string field = shown(p_, "AudioBitsPerSample");
        // A name ffmpeg does not know at all, such as s24, fails with another message than a
        // format the encoder lacks, so the two cases are kept apart.
        if (!ffmpeg_.is_sample_format(o_.sample_format)) {
            out_.push_back(problem(field + ": ffmpeg has no sample format " + o_.sample_format +
                                   said("Invalid sample format '" + o_.sample_format + "'") +
                                   bits_fix(e, mono)));
        } else if (!takes_format(e, o_.sample_format, mono)) {
            out_.push_back(problem(field + ": " + e.name + " does not take " + o_.sample_format +
                                   said("Specified sample format " + o_.sample_format +
                                        " is invalid or not supported") +
                                   bits_fix(e, mono)));
        }
    }

    void check_sample_rate(const EncoderInfo &e) {
        const std::vector<long long> &rates = e.sample_rates;
        long long rate = static_cast<long long>(*o_.sample_rate);
        // An encoder that lists no rates takes any.
        if (rates.empty() || std::find(rates.begin(), rates.end(), rate) != rates.end()) return;
        // Of two equally near rates the higher wins: for 46050 with 44100 and 48000 listed, both
        // 1950 away, it suggests 48000. The list is not empty here, so the result can be
        // dereferenced.
        long long nearest =
            *std::min_element(rates.begin(), rates.end(), [&](long long a, long long b) {
                return std::llabs(a - rate) < std::llabs(b - rate) ||
                       (std::llabs(a - rate) == std::llabs(b - rate) && a > b);
            });
        out_.push_back(
            problem(shown(p_, "AudioSampleRate") + ": " + e.name + " does not take " +
                    std::to_string(rate) + " Hz" +
                    said("Specified sample rate " + std::to_string(rate) + " is not supported") +
                    "; use " + std::to_string(nearest) + ", the nearest rate it takes"));
    }

    /* The channel counts that would work: those with a standard layout the
     * encoder takes. */
    std::string channels_fix(const EncoderInfo &e, long long wanted) {
        std::vector<long long> counts;
        // An encoder with its own list is limited to the counts of those layouts. Without one,
        // each count from 1 to 64 that has a default layout is a candidate.
        if (!e.channel_layouts.empty()) {
            for (const std::string &layout : e.channel_layouts)
                counts.push_back(ffmpeg_.layout_channels(layout));
        } else {
            for (long long c = 1; c <= 64; ++c)
                if (!ffmpeg_.default_layout(c).empty()) counts.push_back(c);
        }
        // A count of 0 is no use as advice, and it could win: for 1 wanted with 0 and 2 in the
        // list, both are 1 away and the lower is preferred.
        counts.erase(std::remove(counts.begin(), counts.end(), 0), counts.end());
        // Without candidates there is no hint, and min_element() would return the end.
        if (counts.empty()) return "";
        // Unlike for sample rates, a tie goes to the lower count: 7 between 6 and 8 gives 6.
        long long nearest =
            *std::min_element(counts.begin(), counts.end(), [&](long long a, long long b) {
                return std::llabs(a - wanted) < std::llabs(b - wanted) ||
                       (std::llabs(a - wanted) == std::llabs(b - wanted) && a < b);
            });
        return "; use " + std::to_string(nearest) + ", the nearest count " +
               (e.channel_layouts.empty() ? "with a standard layout" : e.name + " takes");
    }

    void check_channels(const EncoderInfo &e) {
        long long wanted = static_cast<long long>(*o_.channels);
        std::string field = shown(p_, "AudioChannelCount");
        // ffmpeg turns a bare channel count into its default layout, so the encoder is judged by
        // that layout and not by the number. Empty means that the count has none.
        std::string layout = ffmpeg_.default_layout(wanted);
        if (layout.empty()) {
            if (wanted == input_.channels && e.channel_layouts.empty()) return; /* nothing to mix */
            // Named as ffmpeg would name the input: by its layout, or by its plain count when that
            // has none either.
            std::string from = ffmpeg_.default_layout(input_.channels);
            out_.push_back(
                problem(field + ": ffmpeg has no channel layout for " + std::to_string(wanted) +
                        " channels, so it cannot mix the input into them" +
                        said("Rematrix is needed between " +
                             (from.empty() ? std::to_string(input_.channels) + " channels" : from) +
                             " and " + std::to_string(wanted) +
                             " channels but there is not enough information to do it") +
                        channels_fix(e, wanted)));
            return;
        }
        const std::vector<std::string> &layouts = e.channel_layouts;
        // The names must match exactly: an encoder that takes another layout with the same number
        // of channels is still reported. An empty list takes any layout.
        if (layouts.empty() || std::find(layouts.begin(), layouts.end(), layout) != layouts.end())
            return;
        out_.push_back(problem(field + ": " + std::to_string(wanted) + " channels are the layout " +
                               layout + ", which " + e.name + " does not take" +
                               said("Specified channel layout '" + layout + "' is not supported") +
                               channels_fix(e, wanted)));
    }

    /* The fields are in bit/s; below 1000 it is surely kbit/s that was
     * meant. ffmpeg warns, libx264 and libx265 (which count in kbit/s),
     * libopus (below 500) and libvorbis refuse, and the rest write a stream
     * of a few bytes a second: a problem in every case. A lossless encoder
     * ignores the bitrate altogether. */
    void check_bitrate(const EncoderInfo &e, const char *field, unsigned long long bitrate) {
        // Tested first, so that a tiny bitrate for a lossless encoder is a note and not a problem.
        if (!ffmpeg_.codec_is_lossy(e.codec)) {
            out_.push_back(note(shown(p_, field) + ": " + e.name + " is lossless and ignores it"));
            return;
        }
        // 1000 is accepted and 999 is a problem. For 192 the hint reads "use 192000 for 192k".
        if (bitrate >= 1000) return;
        std::string n = std::to_string(bitrate);
        out_.push_back(problem(
            shown(p_, field) + ": " + n + " bit/s for " + e.name + " (the field is in bit/s)" +
            said("Bitrate " + n + " is extremely low, maybe you mean " + n + "k") + "; use " + n +
            "000 for " + n + "k"));
    }

    /* ---- video ---- */

    void check_video(const EncoderInfo &e) {
        if (o_.size) check_size(e);
        // Takes no encoder, since the limits of a rate come from how ffmpeg represents it.
        if (o_.rate) check_rate();
        if (o_.video_bitrate) check_bitrate(e, "VideoBitrate", *o_.video_bitrate);
    }

    std::string size_fields() const {
        // Quotes the two fields as they are stored, while the checks work on the numbers read from
        // the options.
        return std::string("VideoWidth x VideoHeight \"") + qvtp_profile_get(p_, "VideoWidth") +
               "x" + qvtp_profile_get(p_, "VideoHeight") + "\"";
    }

    /* The pixel format ffmpeg converts to: the input's when the encoder
     * takes it, else the encoder's first. */
    std::string pixel_format(const EncoderInfo &e) const {
        const std::vector<std::string> &list = e.pixel_formats;
        // An empty list counts as taking the input's format.
        if (list.empty() || std::find(list.begin(), list.end(), input_.pixel_format) != list.end())
            return input_.pixel_format;
        return list.front();
    }

    void check_size(const EncoderInfo &e) {
        unsigned long long w = o_.size->first, h = o_.size->second;
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        // Must come before the arithmetic below: with both numbers within an int, 8 * w + 1024
        // stays far inside 64 bits.
        if (w > INT_MAX || h > INT_MAX) {
            out_.push_back(problem(size_fields() + ": larger than ffmpeg can hold" +
                                   said("Invalid frame size: " + size + ".")));
            return;
        }
        /* libavutil's limit on any picture (av_image_check_size): a line of
         * 8 bytes a pixel plus 1024, times the height plus 128, below 2^31. */
        unsigned long long line = 8 * w + 1024;
        // The first test also keeps the product inside 64 bits. 1920x1080 gives 16384 * 1208 =
        // 19791872 and passes; 16384x16384 gives 132096 * 16512 = 2181169152 and is refused.
        if (line >= INT_MAX || line * (h + 128) >= INT_MAX) {
            out_.push_back(problem(size_fields() + ": larger than ffmpeg's limit for a picture" +
                                   said("Picture size " + size + " is invalid") +
                                   "; keep (8 x width + 1024) x (height + 128) below 2^31"));
            return;
        }
        /* x264 and x265 refuse sizes their chroma subsampling cannot split:
         * with 4:2:0 both numbers must be even, with 4:2:2 the width. */
        if (e.name != "libx264" && e.name != "libx265") return;
        // The conversion target decides, not the input alone: an input whose format the encoder
        // lacks is judged by the encoder's first format.
        std::string format = pixel_format(e);
        bool halves_width = format.find("420") != std::string::npos ||
                            format.find("422") != std::string::npos || format.rfind("nv", 0) == 0;
        // nv12 and nv21 are 4:2:0 formats without those digits in their names, so they are
        // compared by name.
        bool halves_height =
            format.find("420") != std::string::npos || format == "nv12" || format == "nv21";
        bool odd = (halves_width && w % 2) || (halves_height && h % 2);
        if (!odd) return;
        // Clearing the lowest bit rounds down to even, with 2 as the least so that 1 does not
        // become 0. For yuv420p 1279x719 becomes 1278x718; for yuv422p only the width changes, to
        // 1278x719.
        unsigned long long even_w = halves_width ? std::max(2ULL, w & ~1ULL) : w;
        unsigned long long even_h = halves_height ? std::max(2ULL, h & ~1ULL) : h;
        std::string message = e.name == "libx264"
                                  ? "width not divisible by 2 (" + size + ")"
                                  : "Picture width must be an integer multiple of the specified "
                                    "chroma subsampling";
        out_.push_back(problem(size_fields() + ": " + e.name + " needs an even size for " + format +
                               said(message) + "; use " + std::to_string(even_w) + "x" +
                               std::to_string(even_h)));
    }

    /* ffmpeg turns N/D into the nearest fraction with both terms at most
     * 1001000 (av_parse_video_rate); a rate that comes out as 0, or too large
     * for a 32-bit numerator, is refused. */
    void check_rate() {
        // Both terms are non-zero, as the library gives -r only for such a pair, so there is no
        // division by zero.
        double rate = static_cast<double>(o_.rate->first) / static_cast<double>(o_.rate->second);
        // The smallest fraction above 0 is 1/1001000, and a rate under half of it is nearer to 0.
        // Thus 1/1500000 gives about 1.33 and passes, while 1/3000000 gives about 0.67 and is
        // refused.
        if (rate * 2.0 * 1001000.0 >= 1.0 && rate <= static_cast<double>(INT_MAX) + 3.0) return;
        std::string text = std::to_string(o_.rate->first) + "/" + std::to_string(o_.rate->second);
        out_.push_back(problem(std::string("VideoFrameRateNumerator/VideoFrameRateDenominator \"") +
                               text + "\": " + (rate < 1.0 ? "too slow" : "too fast") +
                               " for ffmpeg to represent" +
                               said("Invalid framerate value: " + text) +
                               "; use a rate between 1/1001000 and 1001000"));
    }

    int32_t p_;
    FfmpegProbe &ffmpeg_;
    std::string output_;
    const InputFacts &input_;
    std::vector<Finding> &out_;
    Options o_;
    // Null until choose_muxer() succeeds. It points at an entry obtained from the probe, and this
    // class does not free it.
    const MuxerInfo *muxer_ = nullptr;
};

} // namespace

std::vector<Finding> lint_command(int32_t profile, FfmpegProbe &ffmpeg,
                                  const std::string &output_name, const InputFacts &input) {
    std::vector<Finding> findings;
    // The temporary lives to the end of this statement and writes straight into findings, which is
    // complete when run() returns, early or not.
    CommandLint(profile, ffmpeg, output_name, input, findings).run();
    return findings;
}

} // namespace qvtool
