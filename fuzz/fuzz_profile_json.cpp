/*
 * fuzz_profile_json.cpp - qvtp_profile_from_json on arbitrary bytes.
 *
 * The input, NUL-terminated, is imported. The result is predicted from the
 * documented import rules (profile_model.h): -7 with "ERR_INVALID_ARG" and no
 * profile for anything but a JSON object; otherwise a new profile in the
 * lowest free slot holding exactly the texts the object's members describe,
 * with their valid flags and one warning per invalid numeric field.
 *
 * Whatever was created is then exported and checked against the documented
 * export (the same bytes, or NULL with "ERR_OOM" and the JSON buffer
 * untouched when a text is not valid UTF-8 or the result would not fit), and
 * its option text is checked too. An export is imported again, and the
 * round trip must keep what the import describes: the string and numeric
 * fields with their valid flags, FormatQuality as the decimal text of its
 * 32-bit value, each boolean as "true" or "false", the file type equal to the
 * exported "FileType"; the exported profile stays untouched, and exporting
 * the copy gives the same text. Every profile is destroyed at the end.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "profile_model.h"
#include "qv_common.h"
#include "qvtp.h"

namespace {

using fuzz::fuzz_note;
using profilemodel::kFields;
using profilemodel::kFieldTable;

struct Profile {
    std::string value[kFields];
    bool valid[kFields] = {};
    bool operator==(const Profile &o) const {
        for (int f = 0; f < kFields; ++f)
            if (value[f] != o.value[f] || valid[f] != o.valid[f]) return false;
        return true;
    }
};

const char *g_json_at[2]; // where slots 0 and 1 keep their JSON text

// Profile `p` as the library shows it.
Profile read_profile(int32_t p) {
    Profile r;
    for (int f = 0; f < kFields; ++f) {
        const char *v = qvtp_profile_get(p, kFieldTable[f].name);
        FUZZ_CHECK(fuzz::terminated_within(v, profilemodel::kValueBytes));
        r.value[f] = v;
        r.valid[f] = qvtp_profile_field_valid(p, kFieldTable[f].name) == 1;
    }
    return r;
}

// Imports `json` and checks the outcome against the import rules; the table
// holds `expected_slot` profiles before. Returns the new index, or -1.
int32_t import_and_check(const char *json, int32_t expected_slot) {
    qv_clear_warnings();
    fuzz_note("qvtp_profile_from_json of %zu bytes into slot %d", std::strlen(json), expected_slot);
    const std::optional<profilemodel::ImportPlan> plan = profilemodel::plan_import(json);
    const int32_t p = qvtp_profile_from_json(json);
    if (!plan) {
        FUZZ_CHECK(p == -ERR_INVALID_ARG);
        FUZZ_CHECK(std::strcmp(qvtp_last_error(), "ERR_INVALID_ARG") == 0);
        FUZZ_CHECK(qv_warning_count() == 0);
        FUZZ_CHECK(qvtp_profile_get(expected_slot, "ProfileName") == nullptr);
        return -1;
    }
    FUZZ_CHECK(p == expected_slot);
    FUZZ_CHECK(std::strcmp(qvtp_last_error(), "OK") == 0);

    Profile want;
    for (int f = 0; f < kFields; ++f) want.value[f] = profilemodel::default_text(f);
    fuzz::WarningModel warnings;
    for (int f = 0; f < kFields; ++f) {
        if (plan->text[f]) want.value[f] = *plan->text[f];
        want.valid[f] = profilemodel::valid(f, want.value[f]);
        if (!want.valid[f] && kFieldTable[f].type == profilemodel::Type::Uint)
            warnings.add(std::string("ERR_FIELD_INVALID:") + kFieldTable[f].name);
    }
    FUZZ_CHECK(read_profile(p) == want);
    warnings.check();
    const char *type = qvtp_profile_file_type(p);
    FUZZ_CHECK(fuzz::terminated_within(type, profilemodel::kFileTypeBytes));
    FUZZ_CHECK(profilemodel::file_type(want.value[profilemodel::field_index("FormatCreator")]) == type);
    FUZZ_CHECK(std::strcmp(qvtp_last_error(), "OK") == 0);
    return p;
}

// Exports profile `p` and checks the result. Returns the text, or nullopt.
std::optional<std::string> export_and_check(int32_t p) {
    fuzz_note("qvtp_profile_to_json(%d)", p);
    const Profile profile = read_profile(p);
    const std::string json_before = g_json_at[p];
    const std::optional<std::string> want = profilemodel::exported_json(profile.value);
    const char *json = qvtp_profile_to_json(p);
    if (!want) {
        FUZZ_CHECK(json == nullptr);
        FUZZ_CHECK(std::strcmp(qvtp_last_error(), "ERR_OOM") == 0);
        FUZZ_CHECK(json_before == g_json_at[p]);
        return std::nullopt;
    }
    FUZZ_CHECK(json == g_json_at[p]);
    FUZZ_CHECK(fuzz::terminated_within(json, profilemodel::kJsonBytes));
    FUZZ_CHECK(*want == json);
    FUZZ_CHECK(std::strcmp(qvtp_last_error(), "OK") == 0);

    fuzz_note("qvtp_profile_to_ffmpeg_args(%d)", p);
    const char *args = qvtp_profile_to_ffmpeg_args(p);
    FUZZ_CHECK(fuzz::terminated_within(args, profilemodel::kArgsBytes));
    FUZZ_CHECK(profilemodel::ffmpeg_args(profile.value) == args);
    FUZZ_CHECK(read_profile(p) == profile);
    return want;
}

// The "FileType" member of an exported text.
std::string exported_file_type(const std::string &json) {
    yyjson_doc *doc = yyjson_read(json.c_str(), json.size(), 0);
    FUZZ_CHECK(doc != nullptr);
    const char *type = yyjson_get_str(yyjson_obj_get(yyjson_doc_get_root(doc), "FileType"));
    FUZZ_CHECK(type != nullptr);
    std::string out = type;
    yyjson_doc_free(doc);
    return out;
}

// What the import of an export keeps of the exported profile.
void check_round_trip(const Profile &from, int32_t copy, const std::string &json) {
    fuzz_note("round trip of profile 0 into profile %d", copy);
    const Profile to = read_profile(copy);
    for (int f = 0; f < kFields; ++f) {
        switch (kFieldTable[f].type) {
        case profilemodel::Type::Int:
            FUZZ_CHECK(to.value[f] == std::to_string(profilemodel::int_value(from.value[f])));
            FUZZ_CHECK(to.valid[f]);
            break;
        case profilemodel::Type::Bool:
            FUZZ_CHECK(to.value[f] == (profilemodel::parse_bool(from.value[f]) == 1 ? "true" : "false"));
            FUZZ_CHECK(to.valid[f]);
            break;
        default:
            FUZZ_CHECK(to.value[f] == from.value[f] && to.valid[f] == from.valid[f]);
        }
    }
    FUZZ_CHECK(exported_file_type(json) == qvtp_profile_file_type(copy));
}

void clear_table() {
    for (int32_t p = 0; p < profilemodel::kSlots; ++p) qvtp_profile_destroy(p);
    qv_clear_warnings();
}

void learn_json_addresses() {
    if (g_json_at[0] != nullptr) return;
    clear_table();
    for (int32_t p = 0; p < 2; ++p) {
        FUZZ_CHECK(qvtp_profile_create(nullptr) == p);
        g_json_at[p] = qvtp_profile_to_json(p);
        FUZZ_CHECK(g_json_at[p] != nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    learn_json_addresses();
    clear_table();
    const std::string input(reinterpret_cast<const char *>(data), size);

    const int32_t p = import_and_check(input.c_str(), 0);
    if (p >= 0) {
        const std::optional<std::string> json = export_and_check(p);
        if (json) {
            const Profile before = read_profile(p);
            const int32_t copy = import_and_check(json->c_str(), 1);
            FUZZ_CHECK(copy == 1);
            FUZZ_CHECK(read_profile(p) == before);
            check_round_trip(before, copy, *json);
            const std::optional<std::string> again = export_and_check(copy);
            FUZZ_CHECK(again && *again == *json);
        }
    }
    clear_table();
    return 0;
}
