/*
 * profile_file.cpp - reading, importing and quoting profiles.
 */
#include "profile_file.h"

#include "qv_common.h"
#include "qv_tool.h"
#include "qvtp.h"
#include "text_input.h"

#include <yyjson.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvtool {

// Moves profiles between text, the library's table and an ffmpeg argument list. A caller reads a
// text, imports it and gets a table index, which a ProfileSlot can own so that the entry is freed
// on every way out of a scope. The other functions mostly take that index and ask the library for
// current values. The library holds the shared state (table, last error, warning log), so an error
// text is fetched straight after the call that failed. Refusals are thrown as Failure.
ProfileSlot::~ProfileSlot() { qvtp_profile_destroy(index_); }

std::string read_profile_text(const std::string &file) {
    return read_text_input(file, k_profile_max_bytes, "a profile");
}

namespace {

/* Why the library refused a text as a JSON object, in yyjson's words. */
std::string json_fault(const std::string &json) {
    // Parses the refused text again with yyjson itself to get a reason and a byte position. Flags
    // of 0 mean yyjson does not parse in place, so the const_cast leaves json unchanged.
    yyjson_read_err err{};
    yyjson_doc *doc =
        yyjson_read_opts(const_cast<char *>(json.data()), json.size(), 0, nullptr, &err);
    // The root belongs to the document, so its kind is read before the free. A failed parse gives
    // a null document, which these yyjson calls accept.
    bool object = yyjson_is_obj(yyjson_doc_get_root(doc));
    yyjson_doc_free(doc);
    if (doc == nullptr)
        return "not well-formed JSON: " + std::string(err.msg) + " at byte " +
               std::to_string(err.pos);
    return object ? "not a well-formed JSON object" : "the JSON text is not an object";
}

} // namespace

int32_t import_profile_text(const std::string &file, const std::string &json) {
    // The library gets a C string, which ends at the first NUL: without this test, a text of {}
    // followed by a NUL and more bytes would reach it as just {}.
    if (json.find('\0') != std::string::npos)
        throw Failure(input_label(file) + ": holds a NUL byte; not a JSON profile");
    qv_clear_warnings();
    int32_t index = qvtp_profile_from_json(json.c_str());
    if (index < 0)
        throw Failure(input_label(file) + ": " + qvtp_last_error() +
                      (index == -ERR_INVALID_ARG ? " (" + json_fault(json) + ")" : ""));
    return index;
}

std::string quoted_text(const char *text) {
    std::string out = "\"";
    for (const char *p = text; *p; ++p) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // bytes below 0x20. As unsigned they are copied unchanged, while a tab becomes \x09.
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

std::vector<std::string> option_pieces(int32_t index) {
    std::vector<std::string> pieces;
    for (int32_t i = 0, n = qvtp_profile_ffmpeg_argc(index); i < n; ++i)
        pieces.emplace_back(qvtp_profile_ffmpeg_argv(index, i));
    return pieces;
}

void store_setting(int32_t index, const std::string &assignment, const std::string &where) {
    // Splits at the first =, so a value may itself hold one: A=b=c stores b=c in A. FIELD= stores
    // an empty value, but =VALUE is refused.
    std::string::size_type eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        throw Failure(where + assignment + ": expected FIELD=VALUE");
    std::string field = assignment.substr(0, eq);
    std::string value = assignment.substr(eq + 1);
    StatusCode status = qvtp_profile_set(index, field.c_str(), value.c_str());
    if (status == ERR_UNKNOWN_FIELD)
        throw Failure(where + assignment + ": " + qvtp_last_error() +
                      " (qv profile new --help lists the fields)");
    /* int and bool fields are stored invalid with status 0; validation then
     * names the field in the library's words. */
    if (status == OK && !qvtp_profile_field_valid(index, field.c_str()))
        status = qvtp_profile_validate(index);
    if (status != OK) {
        std::string reason = qvtp_last_error();
        qv_clear_warnings(); /* the message names the field already */
        throw Failure(where + assignment + ": " + reason);
    }
}

std::string format_quality_note(int32_t index) {
    const char *text = qvtp_profile_get(index, "FormatQuality");
    if (text == nullptr || text[0] == '\0' || !qvtp_profile_field_valid(index, "FormatQuality"))
        return "";
    // strtoll reports overflow only through errno, which must be cleared first. The cast keeps the
    // low 32 bits: 4294967297 becomes 1, and a number above the 64-bit range saturates at 2^63-1
    // and becomes -1.
    errno = 0;
    long long value = std::strtoll(text, nullptr, 10);
    int32_t exported = static_cast<int32_t>(static_cast<uint32_t>(value));
    if (errno == 0 && value == exported) return "";
    return "FormatQuality " + quoted_text(text) + " does not fit 32 bits: the JSON export holds " +
           std::to_string(exported) +
           (errno == ERANGE ? " (the number saturates at 64 bits, then " : " (") +
           "its low 32 bits are kept)";
}

std::string output_name(int32_t index, const std::string &output_base) {
    return output_base + qvtp_profile_file_type(index);
}

std::string ffmpeg_path_argument(const std::string &path) {
    /* ffmpeg takes the letters, digits, + - . before a first : for a
     * protocol's name; any : before a / is kept from it, so that no
     * protocol of a later ffmpeg can claim the name either. */
    std::string::size_type colon = path.find(':');
    // npos is the largest size_type, so a path without / also counts: a:b.mkv gets ./ in front,
    // /tmp/a:b.mkv does not.
    bool protocol = colon != std::string::npos && path.find('/') > colon;
    return !path.empty() && (path[0] == '-' || protocol) ? "./" + path : path;
}

std::vector<std::string> ffmpeg_command(int32_t index, const std::string &program,
                                        const std::vector<std::string> &extra,
                                        const std::string &input, const std::string &output,
                                        bool overwrite) {
    std::vector<std::string> arguments = {program, overwrite ? "-y" : "-n"};
    // Order matters to ffmpeg: options apply to the file named after them. Those in extra stand
    // before -i, the profile's own after the input and before the output.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("-i");
    arguments.push_back(ffmpeg_path_argument(input));
    for (const std::string &word : option_pieces(index)) arguments.push_back(word);
    std::string name = qvtp_profile_get(index, "ProfileName");
    if (!name.empty()) {
        arguments.push_back("-metadata");
        arguments.push_back("comment=" + name);
    }
    arguments.push_back(ffmpeg_path_argument(output));
    return arguments;
}

} // namespace qvtool
