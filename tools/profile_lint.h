/*
 * profile_lint.h - what a profile will do once ffmpeg runs it.
 *
 * Three layers, each a list of findings: the JSON text (what the import
 * ignores by design), the library's view (invalid fields, fields the option
 * text never uses), and the ffmpeg command line the profile gives, judged
 * against what the installed ffmpeg says it can do. A problem is something
 * that makes the profile invalid or makes ffmpeg refuse the command; a note
 * is worth knowing but changes neither.
 */
#ifndef QV_PROFILE_LINT_H
#define QV_PROFILE_LINT_H

#include "ffmpeg_probe.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvtool {

struct Finding {
    bool problem; /* false for a note */
    std::string text;
};

/* What is known of the input; by default a file with a 4:2:0 video stream
 * and a stereo audio stream, the common case. */
struct InputFacts {
    bool has_video = true;
    bool has_audio = true;
    int channels = 2;
    std::string pixel_format = "yuv420p";
};

/* The JSON text itself: a leading byte-order mark (a problem: the library
 * refuses the text), then for a text the library parses, members it ignores
 * (unknown keys with the nearest field name, duplicates, reals, nulls,
 * arrays, objects, a "FileType" that differs from the derived one) and
 * strings it cuts. `importable` receives the text without the mark. */
std::vector<Finding> lint_json_text(const std::string &json, std::string *importable);

/* A note when `json` (the imported text) has a "FileType" other than the
 * one the library derives for the profile: the import ignores it. */
std::vector<Finding> lint_file_type_member(const std::string &json, int32_t profile);

/* The library's view of an imported profile: each invalid field once, the
 * 32-bit note on FormatQuality, fields the option text never uses, halves of
 * pairs and zeros that leave an option out. */
std::vector<Finding> lint_fields(int32_t profile);

/* The command `qv profile command` gives for this profile, writing to
 * `output_name`, as the given ffmpeg would take it. Throws Failure when
 * ffmpeg cannot be asked. */
std::vector<Finding> lint_command(int32_t profile, FfmpegProbe &ffmpeg,
                                  const std::string &output_name, const InputFacts &input);

} // namespace qvtool

#endif
