/*
 * profile_cmds.cpp - create, check and use transcode profiles.
 *
 * Each command works on one profile slot, held by ProfileSlot and freed when
 * the command ends, so nothing depends on what was in the table before.
 */
#include "profile_cmds.h"

#include "qv_tool.h"
#include "qv_common.h"
#include "qvtp.h"
#include "shell_quote.h"
#include "text_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace qvtool {
namespace {

/* Owns one profile of the library's table. */
class ProfileSlot {
  public:
    explicit ProfileSlot(int32_t index) : index_(index) {}
    ~ProfileSlot() { qvtp_profile_destroy(index_); }
    ProfileSlot(const ProfileSlot &) = delete;
    ProfileSlot &operator=(const ProfileSlot &) = delete;
    int32_t index() const { return index_; }

  private:
    int32_t index_;
};

/* How messages name a FILE argument. */
std::string label(const std::string &file) { return input_label(file); }

/* Imports the file into a new profile; the warning log holds only what the
 * import itself reported. */
int32_t import_profile(const std::string &file) {
    std::string json = read_text_input(file, k_profile_max_bytes, "a profile");
    if (json.find('\0') != std::string::npos)
        throw Failure(label(file) + ": holds a NUL byte; not a JSON profile");
    qv_clear_warnings();
    int32_t index = qvtp_profile_from_json(json.c_str());
    if (index < 0)
        throw Failure(label(file) + ": " + qvtp_last_error() +
                      (index == -ERR_INVALID_ARG ? " (not a well-formed JSON object)" : ""));
    return index;
}

/* Imports and requires every field to be valid. */
int32_t import_valid_profile(const std::string &file) {
    int32_t index = import_profile(file);
    if (qvtp_profile_validate(index) != OK) {
        std::string reason = qvtp_last_error();
        qvtp_profile_destroy(index);
        qv_clear_warnings();
        throw Failure(label(file) + ": " + reason + " (qv profile check " + file +
                      " lists every problem)");
    }
    return index;
}

/* A field text shown in double quotes, control bytes as \xNN. */
std::string quoted_text(const char *text) {
    std::string out = "\"";
    for (const char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

/* Splits the library's option text at its blanks. Every piece is an option
 * and a value, each free of white space (numbers, fixed encoder names, or a
 * FormatCreator that holds no white space), so the split is exact. */
std::vector<std::string> split_options(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

/* A path that ffmpeg would read as an option gets a "./" in front. */
std::string as_path_argument(const std::string &path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

void store_setting(int32_t index, const std::string &assignment) {
    std::string::size_type eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw Failure("--set " + assignment + ": expected FIELD=VALUE");
    std::string field = assignment.substr(0, eq);
    std::string value = assignment.substr(eq + 1);
    StatusCode status = qvtp_profile_set(index, field.c_str(), value.c_str());
    if (status == ERR_UNKNOWN_FIELD)
        throw Failure("--set " + assignment + ": " + qvtp_last_error() +
                      " (qv profile new --help lists the fields)");
    /* int and bool fields are stored invalid with status 0; validation then
     * names the field in the library's words. */
    if (status == OK && !qvtp_profile_field_valid(index, field.c_str()))
        status = qvtp_profile_validate(index);
    if (status != OK) throw Failure("--set " + assignment + ": " + qvtp_last_error());
}

std::string trim_trailing_blank(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

} // namespace

int profile_new(const std::vector<std::string> &settings) {
    int32_t index = qvtp_profile_create(nullptr);
    if (index < 0) throw Failure(std::string("cannot create a profile: ") + qvtp_last_error());
    ProfileSlot slot(index);
    for (const std::string &assignment : settings) store_setting(index, assignment);
    qv_clear_warnings();
    const char *json = qvtp_profile_to_json(index);
    if (!json)
        throw Failure(std::string("cannot write the profile as JSON: ") + qvtp_last_error() +
                      " (is every text valid UTF-8?)");
    std::printf("%s\n", json);
    return 0;
}

int profile_check(const std::string &file) {
    ProfileSlot slot(import_profile(file));
    StatusCode status = qvtp_profile_validate(slot.index());
    std::string first_problem = qvtp_last_error();
    int invalid = 0;
    for (int32_t f = 0; f < qvtp_profile_field_count(); ++f) {
        const char *name = qvtp_profile_field_name(f);
        if (qvtp_profile_field_valid(slot.index(), name)) continue;
        ++invalid;
        std::printf("%s: %s: invalid %s %s\n", label(file).c_str(), name,
                    qvtp_profile_field_type(f),
                    quoted_text(qvtp_profile_get(slot.index(), name)).c_str());
    }
    /* The import and the validation both log each invalid number field;
     * show each warning once. */
    std::set<std::string> shown;
    for (int32_t w = 0; w < qv_warning_count(); ++w)
        if (shown.insert(qv_warning(w)).second) std::printf("warning: %s\n", qv_warning(w));
    qv_clear_warnings();
    if (status != OK) {
        std::printf("%s: %d invalid field%s (%s)\n", label(file).c_str(), invalid,
                    invalid == 1 ? "" : "s", first_problem.c_str());
        return 1;
    }
    const char *format_creator = qvtp_profile_get(slot.index(), "FormatCreator");
    if (format_creator[0] != '\0' && qvtp_profile_file_type(slot.index())[0] == '\0')
        std::printf("%s: note: FormatCreator %s is not a plain name (ASCII letters, digits, _): "
                    "it gives no ffmpeg format and no file type\n",
                    label(file).c_str(), quoted_text(format_creator).c_str());
    std::printf("%s: valid profile %s, file type %s\n", label(file).c_str(),
                quoted_text(qvtp_profile_get(slot.index(), "ProfileName")).c_str(),
                quoted_text(qvtp_profile_file_type(slot.index())).c_str());
    return 0;
}

int profile_args(const std::string &file) {
    ProfileSlot slot(import_valid_profile(file));
    std::printf("ffmpeg options: %s\n",
                trim_trailing_blank(qvtp_profile_to_ffmpeg_args(slot.index())).c_str());
    std::printf("file type: %s\n", qvtp_profile_file_type(slot.index()));
    return 0;
}

int profile_command(const std::string &file, const std::string &input,
                    const std::string &output_base) {
    ProfileSlot slot(import_valid_profile(file));
    std::vector<std::string> arguments = {"ffmpeg", "-i", as_path_argument(input)};
    for (const std::string &word : split_options(qvtp_profile_to_ffmpeg_args(slot.index())))
        arguments.push_back(word);
    std::string name = qvtp_profile_get(slot.index(), "ProfileName");
    if (!name.empty()) {
        arguments.push_back("-metadata");
        arguments.push_back("comment=" + name);
    }
    const char *file_type = qvtp_profile_file_type(slot.index());
    if (file_type[0] == '\0')
        std::fprintf(stderr,
                     "qv: warning: %s gives no file type (FormatCreator is empty or not a plain "
                     "name); ffmpeg has no extension on %s to choose a format by\n",
                     label(file).c_str(), output_base.c_str());
    arguments.push_back(as_path_argument(output_base + file_type));
    std::printf("%s\n", shell_join(arguments).c_str());
    return 0;
}

std::string profile_field_list() {
    std::string list;
    for (int32_t f = 0; f < qvtp_profile_field_count(); ++f) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-34s %s\n", qvtp_profile_field_name(f),
                      qvtp_profile_field_type(f));
        list += line;
    }
    return list;
}

} // namespace qvtool
