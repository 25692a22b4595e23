/*
 * profile_cmds.cpp - create, check, edit and use transcode profiles.
 *
 * Each command works on one profile slot, held by ProfileSlot and freed when
 * the command ends, so nothing depends on what was in the table before.
 */
#include "profile_cmds.h"

#include "atomic_file.h"
#include "ffmpeg_probe.h"
#include "profile_file.h"
#include "profile_lint.h"
#include "qv_common.h"
#include "qv_tool.h"
#include "qvtp.h"
#include "shell_quote.h"
#include "text_input.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace qvtool {
namespace {

// Returns a table slot that the caller must free, usually by handing it to a ProfileSlot. `show`
// and `set` use this without the validation step, so a profile with an invalid field can still be
// looked at and repaired.
int32_t import_profile(const std::string &file) {
    return import_profile_text(file, read_profile_text(file));
}

/* Imports and requires every field to be valid. */
int32_t import_valid_profile(const std::string &file) {
    int32_t index = import_profile(file);
    if (qvtp_profile_validate(index) != OK) {
        // The reason is copied before the slot is destroyed, as a later library call may replace
        // the last error text. No ProfileSlot owns the index yet, so it has to be freed by hand
        // before the throw.
        std::string reason = qvtp_last_error();
        qvtp_profile_destroy(index);
        qv_clear_warnings();
        throw Failure(input_label(file) + ": " + reason + " (qv profile check " + file +
                      " lists every problem)");
    }
    qv_clear_warnings();
    return index;
}

// Removes spaces only, and only at the end; a text of nothing but spaces becomes "".
std::string trim_trailing_blank(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Returns a copy, so callers can go on calling the library before they print it, as profile_new
// does.
std::string exported_json(int32_t index) {
    const char *json = qvtp_profile_to_json(index);
    if (!json)
        throw Failure(std::string("cannot write the profile as JSON: ") + qvtp_last_error() +
                      " (is every text valid UTF-8?)");
    return json;
}

// Goes to standard output in the order the checks added the findings; only notes carry a prefix,
// problems stand bare after the file label.
void print_findings(const std::string &file, const std::vector<Finding> &findings) {
    for (const Finding &f : findings)
        std::printf("%s: %s%s\n", input_label(file).c_str(),
                    f.problem ? "" : "note: ", f.text.c_str());
}

// Notes are left out, so two problems and one note count as 2, and notes alone leave the exit
// status at 0.
int count_problems(const std::vector<Finding> &findings) {
    int n = 0;
    for (const Finding &f : findings) n += f.problem ? 1 : 0;
    return n;
}

void append(std::vector<Finding> &to, const std::vector<Finding> &from) {
    to.insert(to.end(), from.begin(), from.end());
}

/* `set` rewrites a profile file: it must be one (a link to one is
 * followed, and the link stays). */
void require_regular_file(const std::string &file) {
    // Tested before stat(), which would take "-" for the name of a file in the working directory.
    if (file == "-") throw Failure("set changes a file in place; standard input cannot be changed");
    struct stat st {};
    // stat() rather than lstat(), so that a link is judged by the file it leads to.
    if (stat(file.c_str(), &st) != 0) throw Failure(file + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw Failure(file + ": not a regular file; set changes profile files");
}

} // namespace

int profile_new(const std::vector<std::string> &settings) {
    int32_t index = qvtp_profile_create(nullptr);
    if (index < 0) throw Failure(std::string("cannot create a profile: ") + qvtp_last_error());
    // The slot takes ownership before any setting is stored, so a refused setting frees the
    // profile as the exception leaves.
    ProfileSlot slot(index);
    for (const std::string &assignment : settings) store_setting(index, assignment, "--set ");
    qv_clear_warnings();
    std::string json = exported_json(index);
    std::string quality = format_quality_note(index);
    // The note goes to standard error, which keeps standard output to the one line of JSON when it
    // is redirected into a file.
    if (!quality.empty()) std::fprintf(stderr, "qv: note: %s\n", quality.c_str());
    std::printf("%s\n", json.c_str());
    return 0;
}

// Gathers findings in stages, from the JSON text to the imported fields to the ffmpeg command, and
// prints them together at the end. ffmpeg is located first, so a wrong --ffmpeg fails before the
// profile is read, which matters when that comes from standard input.
int profile_check(const std::string &file, const std::string &ffmpeg) {
    std::optional<std::string> program = locate_ffmpeg(ffmpeg);
    std::string importable;
    std::vector<Finding> findings = lint_json_text(read_profile_text(file), &importable);
    // What gets imported is the text that lint_json_text() hands back in `importable`, not the
    // text as read.
    ProfileSlot slot(import_profile_text(file, importable));
    qv_clear_warnings();
    append(findings, lint_file_type_member(importable, slot.index()));
    append(findings, lint_fields(slot.index()));
    std::string verdict;
    if (program) {
        FfmpegProbe probe(*program);
        // No real files are involved: "OUTBASE" stands in for the output name and the default
        // InputFacts for the input.
        append(findings, lint_command(slot.index(), probe, output_name(slot.index(), "OUTBASE"),
                                      InputFacts{}));
        verdict = "ffmpeg " + probe.version() + " (" + *program + ") would run it";
    } else {
        // Without ffmpeg, a FormatCreator that is set but yields no file type is reported as a
        // note, not a problem, so it does not change the exit status.
        const char *format = qvtp_profile_get(slot.index(), "FormatCreator");
        if (format[0] != '\0' && qvtp_profile_file_type(slot.index())[0] == '\0')
            findings.push_back({false, "FormatCreator " + quoted_text(format) +
                                           " is not a plain name (ASCII letters, digits, _): it "
                                           "gives no ffmpeg format and no file type"});
        findings.push_back({false, "no ffmpeg on PATH (--ffmpeg PATH names one): checked the "
                                   "profile's validity only"});
        verdict = "not checked against ffmpeg";
    }
    qv_clear_warnings();
    print_findings(file, findings);
    int problems = count_problems(findings);
    // With any problem the count replaces the closing line, so the verdict built above is printed
    // only for a profile without problems.
    if (problems > 0) {
        std::printf("%s: %d problem%s\n", input_label(file).c_str(), problems,
                    problems == 1 ? "" : "s");
        return 1;
    }
    std::printf("%s: valid profile %s, file type %s; %s\n", input_label(file).c_str(),
                quoted_text(qvtp_profile_get(slot.index(), "ProfileName")).c_str(),
                quoted_text(qvtp_profile_file_type(slot.index())).c_str(), verdict.c_str());
    return 0;
}

int profile_args(const std::string &file, bool raw) {
    ProfileSlot slot(import_valid_profile(file));
    std::string options = trim_trailing_blank(qvtp_profile_to_ffmpeg_args(slot.index()));
    // The raw form has no label, so a script can take the line as it is.
    if (raw) {
        std::printf("%s\n", options.c_str());
        return 0;
    }
    std::printf("ffmpeg options: %s\n", options.c_str());
    std::printf("file type: %s\n", qvtp_profile_file_type(slot.index()));
    return 0;
}

int profile_command(const std::string &file, const std::string &input,
                    const std::string &output_base, bool overwrite) {
    // Both names are checked before the profile is read, so an empty one fails without consuming
    // standard input.
    if (input.empty()) throw Failure("IN is empty: name the input file");
    if (output_base.empty()) throw Failure("OUTBASE is empty: name the output");
    ProfileSlot slot(import_valid_profile(file));
    // Only a warning, since the command can still be printed; it goes to standard error so that
    // standard output holds nothing but the command.
    if (qvtp_profile_file_type(slot.index())[0] == '\0')
        std::fprintf(stderr,
                     "qv: warning: %s gives no file type (FormatCreator is empty or not a plain "
                     "name); ffmpeg has no extension on %s to choose a format by\n",
                     input_label(file).c_str(), output_base.c_str());
    // The program is the bare word "ffmpeg", not a located path: this command only prints, and the
    // shell that runs the line finds the program.
    std::vector<std::string> arguments = ffmpeg_command(
        slot.index(), "ffmpeg", {}, input, output_name(slot.index(), output_base), overwrite);
    std::printf("%s\n", shell_join(arguments).c_str());
    return 0;
}

int profile_show(const std::string &file) {
    ProfileSlot slot(import_profile(file));
    qv_clear_warnings();
    // Prints the library's export of the imported profile, not the file's own text, so layout may
    // differ from the file.
    std::printf("%s\n", exported_json(slot.index()).c_str());
    return 0;
}

int profile_set(const std::string &file, const std::vector<std::string> &settings) {
    require_regular_file(file);
    ProfileSlot slot(import_profile(file));
    // Every setting is stored in memory before the output file is opened; a refused one throws
    // here, with the profile file still as it was.
    for (const std::string &assignment : settings) store_setting(slot.index(), assignment, "");
    qv_clear_warnings();
    std::string quality = format_quality_note(slot.index());
    if (!quality.empty()) std::fprintf(stderr, "qv: note: %s\n", quality.c_str());
    AtomicFile out(file);
    // If the export or the write throws, commit() is not reached. The added newline makes the file
    // match what `show` prints.
    out.write_all(exported_json(slot.index()) + "\n");
    out.commit();
    return 0;
}

std::string profile_field_list() {
    std::string list;
    for (int32_t f = 0; f < qvtp_profile_field_count(); ++f) {
        // Names are padded to 34 characters to line up the types; a longer name shifts its type to
        // the right, and a row of 128 characters or more would be cut.
        char line[128];
        std::snprintf(line, sizeof line, "  %-34s %s\n", qvtp_profile_field_name(f),
                      qvtp_profile_field_type(f));
        list += line;
    }
    return list;
}

} // namespace qvtool
