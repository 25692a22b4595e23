/*
 * qvtp.cpp - the table of transcode profiles: the field schema, validation by
 * field type, the file-type rule, JSON export and import, and the ffmpeg
 * option text.
 *
 * Invariants the rest of this file relies on:
 *   - A profile index is live when it lies in 0..kSlots-1 and its slot's
 *     in_use is 1. Exported functions read or write only live slots.
 *   - In a live slot, valid[i] always equals text_is_valid() of value[i] for
 *     field i's type, and file_type always equals the file-type rule applied
 *     to the FormatCreator text: every store goes through revalidate_field().
 *   - Every text in a slot, and g_err, is NUL-terminated within its buffer.
 *     All of them are written through qv::copy_text() (or a bounded
 *     snprintf of ASCII), so a cut never ends inside a UTF-8 character that
 *     was whole in the text given; g_err only through set_error() and
 *     clear_error(), with the status names of qv_common.
 *   - file_type is empty or "." and a safe token (see is_safe_token()), so
 *     it never names a path and never needs quoting.
 *   - json is empty or holds a whole JSON text: an export that cannot be
 *     written completely leaves it as it was.
 *   - g_err empty (first byte NUL) means no failure is pending.
 *
 * The only heap use is yyjson's document and written text inside the two
 * JSON functions, both released before they return.
 */
#include "qvtp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <yyjson.h>

#include "qv_internal.h"

namespace {

constexpr int kSlots = 64;
constexpr int kFields = 17;
constexpr std::size_t kValueBytes = 128;
constexpr std::size_t kFileTypeBytes = 16;
constexpr std::size_t kJsonBytes = 4096;
constexpr std::size_t kArgsBytes = 2048;

enum FieldType : int32_t {
    FIELD_STRING = 0,
    FIELD_INT = 1,
    FIELD_BOOL = 2,
    FIELD_UINT_STRING = 3,
};

constexpr const char *k_type_names[] = {"string", "int", "bool", "uint_string"};

struct FieldDesc {
    const char *name;
    FieldType type;
    const char *initial; // the text a new profile holds
};

// The field index is the storage position in a slot and the order of
// validation and of the JSON export.
constexpr FieldDesc k_fields[kFields] = {
    {"ProfileName", FIELD_STRING, ""},
    {"FormatCreator", FIELD_STRING, ""},
    {"FormatQuality", FIELD_INT, "0"},
    {"ProfileEnableMrfCrf444", FIELD_BOOL, "false"},
    {"HardwareAccelerationEnabled", FIELD_BOOL, "false"},
    {"AlwaysReencode", FIELD_BOOL, "false"},
    {"AudioBitrate", FIELD_UINT_STRING, ""},
    {"AudioBitsPerSample", FIELD_UINT_STRING, ""},
    {"AudioChannelCount", FIELD_UINT_STRING, ""},
    {"AudioSampleRate", FIELD_UINT_STRING, ""},
    {"VideoWidth", FIELD_UINT_STRING, ""},
    {"VideoHeight", FIELD_UINT_STRING, ""},
    {"VideoBitrate", FIELD_UINT_STRING, ""},
    {"VideoFrameRateNumerator", FIELD_UINT_STRING, ""},
    {"VideoFrameRateDenominator", FIELD_UINT_STRING, ""},
    {"VideoPixelAspectRatioNumerator", FIELD_UINT_STRING, ""},
    {"VideoPixelAspectRatioDenominator", FIELD_UINT_STRING, ""},
};

struct ProfileSlot {
    uint32_t in_use;
    char value[kFields][kValueBytes];
    uint32_t valid[kFields];
    char file_type[kFileTypeBytes];
    char json[kJsonBytes];   // the last successful export
    char args[kArgsBytes];   // the last option text
    char pieces[kArgsBytes]; // the option text with a NUL for each blank
};

ProfileSlot g_prof[kSlots] = {};
qv::ErrorText g_err = {};

// ---------------------------------------------------------------------------
// Last-error text: a failure writes its status's name, a success empties it.
// ---------------------------------------------------------------------------

void set_error(qv_status status, const char *detail = nullptr) { g_err.set(status, detail); }
void clear_error() { g_err.clear(); }

// ---------------------------------------------------------------------------
// Field lookup. constexpr so that the fields this file names itself are
// looked up by the same rule, once, at compile time.
// ---------------------------------------------------------------------------

constexpr bool same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Index of the field named exactly `name` (case-sensitive), or -1 when
// `name` is NULL or names no field.
constexpr int field_index(const char *name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < kFields; ++i)
        if (same_text(k_fields[i].name, name)) return i;
    return -1;
}

constexpr int kProfileName = field_index("ProfileName");
constexpr int kFormatCreator = field_index("FormatCreator");
static_assert(kProfileName >= 0 && kFormatCreator >= 0, "fields named here exist");

bool is_uint_string_field(int index) { return k_fields[index].type == FIELD_UINT_STRING; }

// ---------------------------------------------------------------------------
// Validation by type
// ---------------------------------------------------------------------------

// "true", "1", "True" and "false", "0", "False", exactly; `out` is written
// only when the text is recognised.
int parse_bool(const char *text, int *out) {
    if (text == nullptr) return 0;
    if (same_text(text, "true") || same_text(text, "1") || same_text(text, "True")) {
        *out = 1;
        return 1;
    }
    if (same_text(text, "false") || same_text(text, "0") || same_text(text, "False")) {
        *out = 0;
        return 1;
    }
    return 0;
}

// One base-10 conversion by strtol rules, saturating at the 64-bit range.
// True when it consumed at least one character and stopped at the end.
bool parse_int(const char *text, long long *out) {
    char *end = nullptr;
    *out = std::strtoll(text, &end, 10);
    return end != text && *end == '\0';
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Leading blanks allowed, no sign, digits to the end, value below 2^32.
bool parse_uint_string(const char *text, uint32_t *out) {
    while (is_blank(*text)) ++text;
    if (*text == '\0' || *text == '+' || *text == '-') return false;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool text_is_valid(FieldType type, const char *text) {
    if (text[0] == '\0') return true;
    long long ignored_int = 0;
    int ignored_bool = 0;
    uint32_t ignored_uint = 0;
    switch (type) {
    case FIELD_INT:
        return parse_int(text, &ignored_int);
    case FIELD_BOOL:
        return parse_bool(text, &ignored_bool) == 1;
    case FIELD_UINT_STRING:
        return parse_uint_string(text, &ignored_uint);
    case FIELD_STRING:
        break;
    }
    return true;
}

// The number a uint_string field holds, 0 for any other field and for an
// empty or invalid text.
uint32_t uint_field_value(const ProfileSlot &slot, int index) {
    uint32_t v = 0;
    if (!is_uint_string_field(index) || !parse_uint_string(slot.value[index], &v)) return 0;
    return v;
}

// ---------------------------------------------------------------------------
// The file-type rule
// ---------------------------------------------------------------------------

// FormatCreator reaches a command line ("-f <text>") and a file name (the
// extension), and may come from an imported JSON text: only ASCII letters,
// digits and underscore are let through, so no blank, shell metacharacter,
// dot or path separator gets into either.
bool is_safe_token(const char *t) {
    if (*t == '\0') return false;
    for (; *t != '\0'; ++t) {
        const char c = *t;
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

void apply_file_type_rule(ProfileSlot &slot) {
    const char *format = slot.value[kFormatCreator];
    if (same_text(format, "hevc")) {
        qv::copy_text(slot.file_type, kFileTypeBytes, ".mp4");
    } else if (is_safe_token(format)) {
        slot.file_type[0] = '.';
        qv::copy_text(slot.file_type + 1, kFileTypeBytes - 1, format);
    } else {
        slot.file_type[0] = '\0';
    }
}

void revalidate_field(ProfileSlot &slot, int index) {
    slot.valid[index] = text_is_valid(k_fields[index].type, slot.value[index]) ? 1 : 0;
    if (index == kFormatCreator) apply_file_type_rule(slot);
}

// ---------------------------------------------------------------------------
// Slots and stores
// ---------------------------------------------------------------------------

ProfileSlot *live_slot(int32_t profile) {
    if (profile < 0 || profile >= kSlots || g_prof[profile].in_use != 1) return nullptr;
    return &g_prof[profile];
}

ProfileSlot *live_slot_or_fail(int32_t profile) {
    ProfileSlot *slot = live_slot(profile);
    if (slot == nullptr) set_error(QV_ERR_NO_SUCH_PROFILE);
    return slot;
}

int field_index_or_fail(const char *name) {
    const int index = field_index(name);
    if (index < 0) set_error(QV_ERR_UNKNOWN_FIELD);
    return index;
}

// Logs "ERR_FIELD_INVALID:<name>" and, when asked, also makes it the
// last-error text.
void report_invalid_field(int index, bool as_last_error) {
    if (as_last_error) set_error(QV_ERR_FIELD_INVALID, k_fields[index].name);
    qv::warn_status(QV_ERR_FIELD_INVALID, k_fields[index].name);
}

// Stores and validates one field. `text` may point anywhere in the
// library's storage, this slot included: copy_text() is overlap-safe and
// nothing is read from `text` after the copy.
qv_status store_field(ProfileSlot &slot, int index, const char *text) {
    qv::copy_text(slot.value[index], kValueBytes, text != nullptr ? text : "");
    revalidate_field(slot, index);
    if (slot.valid[index] == 0 && is_uint_string_field(index)) {
        report_invalid_field(index, true);
        return QV_ERR_FIELD_INVALID;
    }
    clear_error();
    return QV_OK;
}

// ---------------------------------------------------------------------------
// JSON
// ---------------------------------------------------------------------------

// FormatQuality as a JSON integer: the 32-bit two's complement of the
// saturated 64-bit conversion, 0 for a text that does not convert whole.
int32_t int_member_value(const char *text) {
    long long v = 0;
    if (text[0] == '\0' || !parse_int(text, &v)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

bool bool_member_value(const char *text) {
    int v = 0;
    parse_bool(text, &v);
    return v == 1;
}

// Keys are the constant field names, referenced by the document; values
// are copied into it.
bool add_field_member(yyjson_mut_doc *doc, yyjson_mut_val *obj, const ProfileSlot &slot,
                      int index) {
    const char *key = k_fields[index].name;
    const char *text = slot.value[index];
    switch (k_fields[index].type) {
    case FIELD_INT:
        return yyjson_mut_obj_add_int(doc, obj, key, int_member_value(text));
    case FIELD_BOOL:
        return yyjson_mut_obj_add_bool(doc, obj, key, bool_member_value(text));
    case FIELD_STRING:
    case FIELD_UINT_STRING:
        break;
    }
    return yyjson_mut_obj_add_strcpy(doc, obj, key, text);
}

// Builds the profile's document and writes it as compact text (to be
// released with free()), or returns NULL when the document cannot be made
// or a member added, or the writer fails (out of memory, or a text that is
// not valid UTF-8). Recomputes file_type once the document exists.
char *write_profile_json(ProfileSlot &slot) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (doc == nullptr) return nullptr;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    bool complete = root != nullptr;
    for (int i = 0; i < kFields && complete; ++i) complete = add_field_member(doc, root, slot, i);
    apply_file_type_rule(slot);
    complete = complete && yyjson_mut_obj_add_strcpy(doc, root, "FileType", slot.file_type);
    char *text = complete ? yyjson_mut_write_opts(doc, 0, nullptr, nullptr, nullptr) : nullptr;
    yyjson_mut_doc_free(doc);
    return text;
}

// The text a member's value stands for, as given to a field: false for the
// kinds that set nothing (reals, null, arrays, objects). A string ends at
// its first NUL and is cut to the width of a field.
bool member_text(yyjson_val *value, char (&out)[kValueBytes]) {
    if (yyjson_is_bool(value)) {
        qv::copy_text(out, kValueBytes, yyjson_get_bool(value) ? "true" : "false");
    } else if (yyjson_is_str(value)) {
        qv::copy_text(out, kValueBytes, yyjson_get_str(value));
    } else if (yyjson_is_uint(value)) {
        std::snprintf(out, kValueBytes, "%llu",
                      static_cast<unsigned long long>(yyjson_get_uint(value)));
    } else if (yyjson_is_sint(value)) {
        std::snprintf(out, kValueBytes, "%lld", static_cast<long long>(yyjson_get_sint(value)));
    } else {
        return false;
    }
    return true;
}

// The first root member whose decoded key is exactly the field's name
// (same length, same bytes), or NULL.
yyjson_val *field_member(yyjson_val *root, int index) {
    const char *name = k_fields[index].name;
    return yyjson_obj_getn(root, name, std::strlen(name));
}

// ---------------------------------------------------------------------------
// Option text
// ---------------------------------------------------------------------------

struct LeadingPiece {
    const char *format;
    const char *piece;
};

constexpr LeadingPiece k_leading_pieces[] = {
    {"hevc", "-c:v libx265 "}, {"mp4", "-c:v libx264 "},    {"h264", "-c:v libx264 "},
    {"aac", "-c:a aac "},      {"mp3", "-c:a libmp3lame "},
};

// One option of the settings: "<option><first> " or, for a pair,
// "<option><first><separator><second> ", written only when every number is
// non-zero.
struct SettingPiece {
    const char *option;
    int first;
    const char *separator; // NULL for a single number
    int second;
};

constexpr SettingPiece k_setting_pieces[] = {
    {"-b:a ", field_index("AudioBitrate"), nullptr, -1},
    {"-ac ", field_index("AudioChannelCount"), nullptr, -1},
    {"-ar ", field_index("AudioSampleRate"), nullptr, -1},
    {"-sample_fmt s", field_index("AudioBitsPerSample"), nullptr, -1},
    {"-b:v ", field_index("VideoBitrate"), nullptr, -1},
    {"-s ", field_index("VideoWidth"), "x", field_index("VideoHeight")},
    {"-r ", field_index("VideoFrameRateNumerator"), "/", field_index("VideoFrameRateDenominator")},
};

constexpr bool setting_fields_exist() {
    for (const SettingPiece &p : k_setting_pieces)
        if (p.first < 0 || (p.separator != nullptr && p.second < 0)) return false;
    return true;
}
static_assert(setting_fields_exist(), "every option names a field of the schema");

// A write position in a fixed buffer and the bytes left from there.
struct TextCursor {
    char *pos;
    std::size_t left;
};

__attribute__((format(printf, 2, 3))) void append(TextCursor &cur, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(cur.pos, cur.left, format, ap);
    va_end(ap);
    if (n <= 0) return;
    std::size_t written = static_cast<std::size_t>(n);
    if (written >= cur.left) written = cur.left - 1; // cut: stay on the terminator
    cur.pos += written;
    cur.left -= written;
}

void append_leading_piece(TextCursor &cur, const char *format) {
    for (const LeadingPiece &p : k_leading_pieces) {
        if (same_text(format, p.format)) {
            append(cur, "%s", p.piece);
            return;
        }
    }
    if (is_safe_token(format)) append(cur, "-f %s ", format);
}

void append_setting_piece(TextCursor &cur, const ProfileSlot &slot, const SettingPiece &p) {
    const uint32_t first = uint_field_value(slot, p.first);
    if (first == 0) return;
    if (p.separator == nullptr) {
        append(cur, "%s%u ", p.option, first);
        return;
    }
    const uint32_t second = uint_field_value(slot, p.second);
    if (second != 0) append(cur, "%s%u%s%u ", p.option, first, p.separator, second);
}

// The option text for the slot's fields, into `out` (kArgsBytes).
void write_option_text(const ProfileSlot &slot, char *out) {
    out[0] = '\0';
    TextCursor cur{out, kArgsBytes};
    append_leading_piece(cur, slot.value[kFormatCreator]);
    for (const SettingPiece &p : k_setting_pieces) append_setting_piece(cur, slot, p);
}

// Writes the option text into slot.pieces with each blank replaced by a NUL
// and returns the number of pieces. Every piece of the text is followed by
// exactly one blank and holds none (numbers, fixed encoder names, or a safe
// token), so each blank ends a piece. The same fields give the same bytes at
// the same places: a piece handed out stays readable where it is until the
// profile changes, however often this runs.
int32_t split_pieces(ProfileSlot &slot) {
    write_option_text(slot, slot.pieces);
    int32_t count = 0;
    for (char *c = slot.pieces; *c != '\0'; ++c) {
        if (*c != ' ') continue;
        *c = '\0';
        ++count;
    }
    return count;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Field schema
// ---------------------------------------------------------------------------

int32_t qvtp_profile_field_count(void) { return kFields; }

const char *qvtp_profile_field_name(int32_t index) {
    if (index < 0 || index >= kFields) return nullptr;
    return k_fields[index].name;
}

const char *qvtp_profile_field_type(int32_t index) {
    if (index < 0 || index >= kFields) return nullptr;
    return k_type_names[k_fields[index].type];
}

// ---------------------------------------------------------------------------
// Profiles
// ---------------------------------------------------------------------------

int32_t qvtp_profile_create(const char *name) {
    int32_t index = 0;
    while (index < kSlots && g_prof[index].in_use != 0) ++index;
    if (index == kSlots) {
        set_error(QV_ERR_OOM);
        return -QV_ERR_OOM;
    }
    // The name may be a text this slot handed out before it was freed: take
    // it out before the slot is cleared.
    char given[kValueBytes];
    qv::copy_text(given, sizeof given, name != nullptr ? name : "");

    ProfileSlot &slot = g_prof[index];
    std::memset(&slot, 0, sizeof slot);
    slot.in_use = 1;
    for (int i = 0; i < kFields; ++i) {
        qv::copy_text(slot.value[i], kValueBytes, k_fields[i].initial);
        slot.valid[i] = 1;
    }
    // A string field is always valid, and an empty FormatCreator leaves the
    // file type empty: nothing needs revalidating.
    qv::copy_text(slot.value[kProfileName], kValueBytes, given);
    clear_error();
    return index;
}

qv_status qvtp_profile_destroy(int32_t profile) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return QV_ERR_NO_SUCH_PROFILE;
    slot->in_use = 0;
    clear_error();
    return QV_OK;
}

qv_status qvtp_profile_set(int32_t profile, const char *field, const char *text) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return QV_ERR_NO_SUCH_PROFILE;
    const int index = field_index_or_fail(field);
    if (index < 0) return QV_ERR_UNKNOWN_FIELD;
    return store_field(*slot, index, text);
}

const char *qvtp_profile_get(int32_t profile, const char *field) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return nullptr;
    const int index = field_index_or_fail(field);
    if (index < 0) return nullptr;
    return slot->value[index];
}

int32_t qvtp_profile_field_valid(int32_t profile, const char *field) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return 0;
    const int index = field_index_or_fail(field);
    if (index < 0) return 0;
    return static_cast<int32_t>(slot->valid[index]);
}

const char *qvtp_profile_file_type(int32_t profile) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return nullptr;
    apply_file_type_rule(*slot);
    return slot->file_type;
}

uint32_t qvtp_profile_parsed_uint(int32_t profile, const char *field) {
    const ProfileSlot *slot = live_slot(profile);
    const int index = field_index(field);
    if (slot == nullptr || index < 0) return 0;
    return uint_field_value(*slot, index);
}

qv_status qvtp_profile_validate(int32_t profile) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return QV_ERR_NO_SUCH_PROFILE;
    qv_status status = QV_OK;
    for (int i = 0; i < kFields; ++i) {
        revalidate_field(*slot, i);
        if (slot->valid[i] == 0) {
            report_invalid_field(i, status == QV_OK);
            status = QV_ERR_FIELD_INVALID;
        }
    }
    if (status == QV_OK) clear_error();
    return status;
}

const char *qvtp_last_error(void) { return g_err.get(); }

// ---------------------------------------------------------------------------
// JSON
// ---------------------------------------------------------------------------

const char *qvtp_profile_to_json(int32_t profile) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return nullptr;
    char *text = write_profile_json(*slot);
    // Only a whole text is handed out: one that does not fit fails like any
    // other write.
    const bool fits = text != nullptr && std::strlen(text) < kJsonBytes;
    if (fits) qv::copy_text(slot->json, kJsonBytes, text);
    std::free(text);
    if (!fits) {
        set_error(QV_ERR_OOM);
        return nullptr;
    }
    clear_error();
    return slot->json;
}

int32_t qvtp_profile_from_json(const char *json) {
    if (json == nullptr) {
        set_error(QV_ERR_INVALID_ARG);
        return -QV_ERR_INVALID_ARG;
    }
    // Read-only without YYJSON_READ_INSITU; the document holds its own copy
    // of every decoded string, so `json` may even be a slot's export.
    yyjson_doc *doc =
        yyjson_read_opts(const_cast<char *>(json), std::strlen(json), 0, nullptr, nullptr);
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(root)) {
        yyjson_doc_free(doc);
        set_error(QV_ERR_INVALID_ARG);
        return -QV_ERR_INVALID_ARG;
    }
    const int32_t profile = qvtp_profile_create(nullptr);
    if (profile < 0) {
        yyjson_doc_free(doc);
        return profile;
    }
    for (int i = 0; i < kFields; ++i) {
        char text[kValueBytes];
        yyjson_val *value = field_member(root, i);
        if (value != nullptr && member_text(value, text)) store_field(g_prof[profile], i, text);
    }
    yyjson_doc_free(doc);
    clear_error();
    return profile;
}

// ---------------------------------------------------------------------------
// ffmpeg options
// ---------------------------------------------------------------------------

const char *qvtp_profile_to_ffmpeg_args(int32_t profile) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return nullptr;
    write_option_text(*slot, slot->args);
    clear_error();
    return slot->args;
}

int32_t qvtp_profile_ffmpeg_argc(int32_t profile) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return -QV_ERR_NO_SUCH_PROFILE;
    const int32_t count = split_pieces(*slot);
    clear_error();
    return count;
}

const char *qvtp_profile_ffmpeg_argv(int32_t profile, int32_t i) {
    ProfileSlot *slot = live_slot_or_fail(profile);
    if (slot == nullptr) return nullptr;
    const int32_t count = split_pieces(*slot);
    if (i < 0 || i >= count) {
        set_error(QV_ERR_INVALID_ARG);
        return nullptr;
    }
    const char *piece = slot->pieces;
    for (int32_t k = 0; k < i; ++k) piece += std::strlen(piece) + 1;
    clear_error();
    return piece;
}

} // extern "C"
