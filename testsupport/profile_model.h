/*
 * profile_model.h - the profile module's documented rules, written out a
 * second time and independently of the library, for the tests and the
 * fuzzers to predict every result with: the field schema (names, types,
 * defaults and storage limits), validation by type, the file-type rule, the
 * leading option piece, the numeric conversions, the cut of a text into fixed
 * storage, and the JSON import and export (with yyjson, the library's own
 * JSON dependency, used the same documented way).
 *
 * Invariants:
 *   - Nothing here includes the library's sources or a test framework.
 *   - Fields are found by name (field_index), never by a bare number; the
 *     table's order is the library's field order.
 */
#ifndef QV_TESTSUPPORT_PROFILE_MODEL_H
#define QV_TESTSUPPORT_PROFILE_MODEL_H

#include <yyjson.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace profilemodel {

constexpr int kFields = 17;
constexpr int kSlots = 64;
// Storage of each text, its terminating NUL included.
constexpr std::size_t kValueBytes = 128;
constexpr std::size_t kFileTypeBytes = 16;
constexpr std::size_t kJsonBytes = 4096;
constexpr std::size_t kArgsBytes = 2048;

enum class Type { String, Int, Bool, Uint };

struct Field {
    const char *name;
    Type type;
};

constexpr Field kFieldTable[kFields] = {
    {"ProfileName", Type::String},
    {"FormatCreator", Type::String},
    {"FormatQuality", Type::Int},
    {"ProfileEnableMrfCrf444", Type::Bool},
    {"HardwareAccelerationEnabled", Type::Bool},
    {"AlwaysReencode", Type::Bool},
    {"AudioBitrate", Type::Uint},
    {"AudioBitsPerSample", Type::Uint},
    {"AudioChannelCount", Type::Uint},
    {"AudioSampleRate", Type::Uint},
    {"VideoWidth", Type::Uint},
    {"VideoHeight", Type::Uint},
    {"VideoBitrate", Type::Uint},
    {"VideoFrameRateNumerator", Type::Uint},
    {"VideoFrameRateDenominator", Type::Uint},
    {"VideoPixelAspectRatioNumerator", Type::Uint},
    {"VideoPixelAspectRatioDenominator", Type::Uint},
};

inline const char *type_name(Type t) {
    switch (t) {
    case Type::String:
        return "string";
    case Type::Int:
        return "int";
    case Type::Bool:
        return "bool";
    default:
        return "uint_string";
    }
}

constexpr bool same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// Exact, case-sensitive, whole-text lookup; -1 for NULL or no match.
constexpr int field_index(const char *name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kFields; ++i)
        if (same_text(name, kFieldTable[i].name)) return i;
    return -1;
}

// The text a new profile holds in field `f`.
inline const char *default_text(int f) {
    switch (kFieldTable[f].type) {
    case Type::Int:
        return "0";
    case Type::Bool:
        return "false";
    default:
        return "";
    }
}

// The text of field `name` among a profile's field texts `v`.
inline const std::string &text_of(const std::string (&v)[kFields], const char *name) {
    return v[field_index(name)];
}

inline bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Validation by type
// ---------------------------------------------------------------------------

// int: blanks, an optional sign, at least one digit, and nothing after.
inline bool valid_int(const std::string &t) {
    if (t.empty()) return true;
    std::size_t i = 0;
    while (i < t.size() && is_space(t[i])) ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > digits && i == t.size();
}

// uint_string: blanks, then digits only (no sign), below 2^32. Returns the
// value through `out` when valid and not empty.
inline bool parse_uint(const std::string &t, uint32_t *out) {
    std::size_t i = 0;
    while (i < t.size() && is_space(t[i])) ++i;
    if (i == t.size() || !is_digit(t[i])) return false;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        if (!is_digit(t[i])) return false;
        v = v * 10 + static_cast<uint64_t>(t[i] - '0');
        if (v > 0xFFFFFFFFu) v = 0x100000000u; // stays too large, never wraps
    }
    if (v > 0xFFFFFFFFu) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

inline bool valid_uint(const std::string &t) {
    uint32_t v;
    return t.empty() || parse_uint(t, &v);
}

// The number a uint_string text stands for, 0 when empty or invalid.
inline uint32_t uint_value(const std::string &t) {
    uint32_t v = 0;
    return parse_uint(t, &v) ? v : 0;
}

// 1 or 0 for the six recognised texts, -1 for any other.
inline int parse_bool(const std::string &t) {
    if (t == "true" || t == "1" || t == "True") return 1;
    if (t == "false" || t == "0" || t == "False") return 0;
    return -1;
}

inline bool valid(int field, const std::string &t) {
    switch (kFieldTable[field].type) {
    case Type::String:
        return true;
    case Type::Int:
        return valid_int(t);
    case Type::Bool:
        return t.empty() || parse_bool(t) >= 0;
    default:
        return valid_uint(t);
    }
}

// The int conversion of the export: the strtol value of a valid text,
// saturated to 64 bits, narrowed to its low 32 bits; 0 for anything else.
inline int32_t int_value(const std::string &t) {
    if (t.empty() || !valid_int(t)) return 0;
    std::size_t i = 0;
    while (is_space(t[i])) ++i;
    const bool negative = t[i] == '-';
    if (t[i] == '+' || t[i] == '-') ++i;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < t.size(); ++i) {
        const uint64_t d = static_cast<uint64_t>(t[i] - '0');
        magnitude = magnitude > (limit - d) / 10 ? limit : magnitude * 10 + d;
    }
    const uint64_t as_bits = negative ? uint64_t{0} - magnitude : magnitude;
    return static_cast<int32_t>(static_cast<uint32_t>(as_bits));
}

// ---------------------------------------------------------------------------
// FormatCreator: the file type and the leading option piece
// ---------------------------------------------------------------------------

// Non-empty, ASCII letters, digits and underscore only: a text that can
// safely become a file extension and one ffmpeg argument.
inline bool safe_token(const std::string &t) {
    if (t.empty()) return false;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
        if (!ok) return false;
    }
    return true;
}

inline std::string file_type(const std::string &creator) {
    if (creator == "hevc") return ".mp4";
    if (!safe_token(creator)) return "";
    return ("." + creator).substr(0, kFileTypeBytes - 1);
}

inline std::string leading_piece(const std::string &creator) {
    if (creator == "hevc") return "-c:v libx265 ";
    if (creator == "mp4" || creator == "h264") return "-c:v libx264 ";
    if (creator == "aac") return "-c:a aac ";
    if (creator == "mp3") return "-c:a libmp3lame ";
    if (!safe_token(creator)) return "";
    return "-f " + creator + " ";
}

// The option text of a profile with the field texts `v`.
inline std::string ffmpeg_args(const std::string (&v)[kFields]) {
    std::string out = leading_piece(text_of(v, "FormatCreator"));
    char piece[64];
    auto add1 = [&](const char *format, const char *field) {
        const uint32_t n = uint_value(text_of(v, field));
        if (n == 0) return;
        std::snprintf(piece, sizeof piece, format, n);
        out += piece;
    };
    auto add2 = [&](const char *format, const char *field1, const char *field2) {
        const uint32_t a = uint_value(text_of(v, field1)), b = uint_value(text_of(v, field2));
        if (a == 0 || b == 0) return;
        std::snprintf(piece, sizeof piece, format, a, b);
        out += piece;
    };
    add1("-b:a %u ", "AudioBitrate");
    add1("-ac %u ", "AudioChannelCount");
    add1("-ar %u ", "AudioSampleRate");
    add1("-sample_fmt s%u ", "AudioBitsPerSample");
    add1("-b:v %u ", "VideoBitrate");
    add2("-s %ux%u ", "VideoWidth", "VideoHeight");
    add2("-r %u/%u ", "VideoFrameRateNumerator", "VideoFrameRateDenominator");
    return out;
}

// ---------------------------------------------------------------------------
// Cutting a text into fixed storage
// ---------------------------------------------------------------------------

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

inline std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte of a well-formed character, by its lead byte (RFC 3629).
inline bool second_byte_fits(unsigned char lead, unsigned char second) {
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return is_continuation(second);
    }
}

// The lengths a text of `n` bytes may have after it is stored in `cap` bytes.
// A text that fits is stored whole. A longer one is cut at cap - 1 bytes,
// except that a well-formed UTF-8 character is never split: one that would
// be is dropped whole. A sequence with the shape of a character that is not
// well-formed (an overlong or surrogate form) may be treated either way.
inline std::vector<std::size_t> allowed_cuts(const char *s, std::size_t n, std::size_t cap) {
    const std::size_t limit = cap - 1;
    if (n <= limit) return {n};
    const auto *u = reinterpret_cast<const unsigned char *>(s);
    if (!is_continuation(u[limit])) return {limit};
    std::size_t lead = limit;
    while (lead > 0 && limit - lead < 3 && is_continuation(u[lead])) --lead;
    const std::size_t len = sequence_length(u[lead]);
    if (len == 0 || lead + len <= limit || lead + len > n) return {limit};
    for (std::size_t i = lead + 1; i < lead + len; ++i)
        if (!is_continuation(u[i])) return {limit};
    if (second_byte_fits(u[lead], u[lead + 1])) return {lead};
    return {lead, limit};
}

// ---------------------------------------------------------------------------
// JSON
// ---------------------------------------------------------------------------

// What importing `json` must do: fail (nullopt), or create a profile and set
// each field that has a usable member to the text given here.
struct ImportPlan {
    std::optional<std::string> text[kFields];
};

// The member value's text, or nullopt when its kind gives none.
inline std::optional<std::string> member_text(yyjson_val *v) {
    if (yyjson_is_true(v)) return std::string("true");
    if (yyjson_is_false(v)) return std::string("false");
    char number[32];
    if (yyjson_is_sint(v)) {
        std::snprintf(number, sizeof number, "%" PRId64, yyjson_get_sint(v));
        return std::string(number);
    }
    if (yyjson_is_uint(v)) {
        std::snprintf(number, sizeof number, "%" PRIu64, yyjson_get_uint(v));
        return std::string(number);
    }
    if (yyjson_is_str(v)) {
        const char *s = yyjson_get_str(v);
        const std::size_t n = strnlen(s, yyjson_get_len(v));
        // The parser only accepts valid UTF-8, so the cut is always certain.
        return std::string(s, allowed_cuts(s, n, kValueBytes).front());
    }
    return std::nullopt;
}

inline std::optional<ImportPlan> plan_import(const char *json) {
    if (json == nullptr) return std::nullopt;
    yyjson_doc *doc = yyjson_read(json, std::strlen(json), 0);
    if (doc == nullptr) return std::nullopt;
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(root)) {
        yyjson_doc_free(doc);
        return std::nullopt;
    }
    ImportPlan plan;
    for (int f = 0; f < kFields; ++f) {
        const std::size_t name_len = std::strlen(kFieldTable[f].name);
        yyjson_obj_iter it = yyjson_obj_iter_with(root);
        while (yyjson_val *key = yyjson_obj_iter_next(&it)) {
            if (yyjson_get_len(key) != name_len ||
                std::memcmp(yyjson_get_str(key), kFieldTable[f].name, name_len) != 0)
                continue;
            plan.text[f] = member_text(yyjson_obj_iter_get_val(key));
            break;
        }
    }
    yyjson_doc_free(doc);
    return plan;
}

// The export of a profile with field texts `v`: the written text, or nullopt
// when yyjson cannot write it (a text that is not valid UTF-8).
inline std::optional<std::string> written_json(const std::string (&v)[kFields]) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    for (int f = 0; f < kFields; ++f) {
        const char *key = kFieldTable[f].name;
        switch (kFieldTable[f].type) {
        case Type::Int:
            yyjson_mut_obj_add_int(doc, root, key, int_value(v[f]));
            break;
        case Type::Bool:
            yyjson_mut_obj_add_bool(doc, root, key, parse_bool(v[f]) == 1);
            break;
        default:
            yyjson_mut_obj_add_strcpy(doc, root, key, v[f].c_str());
        }
    }
    const std::string type = file_type(text_of(v, "FormatCreator"));
    yyjson_mut_obj_add_strcpy(doc, root, "FileType", type.c_str());
    char *text = yyjson_mut_write(doc, 0, nullptr);
    yyjson_mut_doc_free(doc);
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    std::free(text);
    return out;
}

// The export's result: the text when it fits the 4096-byte buffer, nullopt
// when the export must fail with "ERR_OOM".
inline std::optional<std::string> exported_json(const std::string (&v)[kFields]) {
    std::optional<std::string> text = written_json(v);
    if (text && text->size() > kJsonBytes - 1) return std::nullopt;
    return text;
}

} // namespace profilemodel

#endif // QV_TESTSUPPORT_PROFILE_MODEL_H
