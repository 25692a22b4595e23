/*
 * fuzz_profile_ops.cpp - sequence fuzzer for the profile table.
 *
 * The input is read as a run of calls of every qvtp_* operation with hostile
 * arguments: profile indexes (negative, 63, 64, INT_MAX, free and live
 * slots), field names (valid, wrong case, NULL, near misses) and texts
 * (empty, 127 and 128+ bytes, characters straddling the cut, invalid UTF-8,
 * control bytes, numbers at their limits, and texts that lie inside the
 * library's own storage, overlapping the target or not).
 *
 * A shadow of the table predicts every result, status, last-error text and
 * warning (profile_model.h holds the rules). After each call the invariants
 * are checked on every live slot:
 *   - each stored text is NUL-terminated within its 128 bytes and is the
 *     modelled one, and its valid flag equals a fresh validation of it;
 *   - the file type, read through the address the library handed out earlier
 *     (so without recomputing it), equals the rule applied to FormatCreator;
 *   - the JSON and option buffers hold the texts of their last successful
 *     calls, terminated within their buffers;
 *   - the warning log holds the modelled warnings (0..64 of them);
 *   - the equalizer's last-error text is untouched.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "profile_model.h"
#include "qv_common.h"
#include "qveq.h"
#include "qvtp.h"

namespace {

using fuzz::fuzz_note;
using profilemodel::kFields;
using profilemodel::kFieldTable;
using profilemodel::kSlots;

// ---------------------------------------------------------------------------
// The shadow table
// ---------------------------------------------------------------------------

struct Slot {
    bool live = false;
    // These texts, flags and export buffers matter only while live is true. Destroying a profile
    // clears live alone, and the old contents stay until create_defaults replaces the whole slot.
    std::string value[kFields];
    bool valid[kFields] = {};
    // The texts of the last successful export and option call, empty for a new profile. A failed
    // export leaves json as it was, because the library must leave its buffer untouched too.
    std::string json, args;
};

// Filled by start_run on the first input and compared by pointer from then on, so a text that
// moved to another place fails the check even if its bytes are right.
struct Addresses { // where the library keeps each slot's texts; fixed for good
    const char *value[kFields] = {};
    const char *json = nullptr, *args = nullptr, *file_type = nullptr;
};

Slot g_slot[kSlots];
Addresses g_at[kSlots];
// The modelled last-error text. It is empty after a success and is compared with the library only
// through fuzz::shown_error.
std::string g_err;
fuzz::WarningModel g_warnings;

// The range test comes first, so indexes such as -1 or INT_MAX are answered with false and never
// reach g_slot.
bool live(int32_t p) { return p >= 0 && p < kSlots && g_slot[p].live; }

void fail_with(const char *text) { g_err = text; }

// Replacing the whole slot also empties json and args, so check_slot expects the library's two
// buffers to be empty for a new profile. The flags are set without validating the defaults;
// check_slot validates the stored texts afresh and would expose a default that is not valid.
void create_defaults(Slot &s) {
    s = Slot{};
    s.live = true;
    for (bool &v : s.valid) v = true;
    for (int f = 0; f < kFields; ++f) s.value[f] = profilemodel::default_text(f);
}

// Stores `text` as the modelled value of field `f` of `s`, the way
// qvtp_profile_set cuts it; `stored` is the library's result, which settles a
// cut the rules leave open. Returns the status qvtp_profile_set must give.
StatusCode model_set(Slot &s, int f, const std::string &text, const char *stored) {
    // The length is taken with strlen because a text from the fuzzer may hold NUL bytes, and the
    // library sees it only up to the first one.
    const std::vector<std::size_t> cuts = profilemodel::allowed_cuts(
        text.c_str(), std::strlen(text.c_str()), profilemodel::kValueBytes);
    // More than one cut can be allowed. With 127 usable bytes, a text of 64 two-byte characters is
    // 128 bytes long and the limit falls inside the last character. The library's stored length
    // picks among the allowed cuts, so this must run after the library call; a length that is not
    // allowed leaves the first cut in place, and the text comparison in check_slot then fails.
    std::size_t n = cuts.front();
    for (std::size_t c : cuts)
        if (stored != nullptr && std::strlen(stored) == c) n = c;
    s.value[f] = text.substr(0, n);
    s.valid[f] = profilemodel::valid(f, s.value[f]);
    // Text is stored whether it is valid or not. An invalid value in a field that is not Uint only
    // turns the flag off and still counts as a success; an invalid Uint field also gives a status,
    // an error text and a warning.
    if (s.valid[f] || kFieldTable[f].type != profilemodel::Type::Uint) {
        g_err.clear();
        return OK;
    }
    const std::string message = std::string("ERR_FIELD_INVALID:") + kFieldTable[f].name;
    g_err = message;
    g_warnings.add(message);
    return ERR_FIELD_INVALID;
}

// ---------------------------------------------------------------------------
// Invariants
// ---------------------------------------------------------------------------

void check_slot(int p) {
    const Slot &s = g_slot[p];
    for (int f = 0; f < kFields; ++f) {
        const char *v = qvtp_profile_get(p, kFieldTable[f].name);
        // Termination is checked before the text is compared, since the comparison reads up to the
        // NUL and would run past the buffer without one.
        FUZZ_CHECK(fuzz::terminated_within(v, profilemodel::kValueBytes));
        FUZZ_CHECK(v == g_at[p].value[f]);
        FUZZ_CHECK(s.value[f] == v);
        const int32_t flag = qvtp_profile_field_valid(p, kFieldTable[f].name);
        // Two separate checks: the flag must agree with a fresh validation of the text the library
        // holds, and with the flag the model has kept since the last store.
        FUZZ_CHECK(flag == (profilemodel::valid(f, v) ? 1 : 0));
        FUZZ_CHECK(flag == (s.valid[f] ? 1 : 0));
    }
    const char *type = g_at[p].file_type;
    FUZZ_CHECK(fuzz::terminated_within(type, profilemodel::kFileTypeBytes));
    FUZZ_CHECK(profilemodel::file_type(s.value[profilemodel::field_index("FormatCreator")]) ==
               type);
    FUZZ_CHECK(fuzz::terminated_within(g_at[p].json, profilemodel::kJsonBytes));
    FUZZ_CHECK(s.json == g_at[p].json);
    FUZZ_CHECK(fuzz::terminated_within(g_at[p].args, profilemodel::kArgsBytes));
    FUZZ_CHECK(s.args == g_at[p].args);
}

// The slot the last call addressed or created, -1 for none. Only that slot
// can have changed, so it is checked after every call and the whole table
// now and then (a write that strays into another slot stays inside the
// table, where no sanitizer sees it).
int32_t g_touched = -1;

// The error text is compared before any getter runs and again after them, which tells a wrong
// result of the last call from a getter that disturbs the text.
void check_invariants(bool whole_table) {
    FUZZ_CHECK(std::strcmp(qvtp_last_error(), fuzz::shown_error(g_err)) == 0);
    FUZZ_CHECK(std::strcmp(qveq_last_error(), "OK") == 0);
    // g_touched may be negative or far out of range after a failed call. It is only compared with
    // p, never used as an index, so such a value just means that no single slot is checked.
    for (int p = 0; p < kSlots; ++p)
        if (g_slot[p].live && (whole_table || p == g_touched)) check_slot(p);
    // The getters above leave the last-error text as it was.
    FUZZ_CHECK(std::strcmp(qvtp_last_error(), fuzz::shown_error(g_err)) == 0);
    // Checked last, so that a warning logged by the getters in check_slot would show up as well.
    g_warnings.check();
}

// ---------------------------------------------------------------------------
// Hostile arguments
// ---------------------------------------------------------------------------

int32_t pick_any_profile(FuzzedDataProvider &in) {
    // Three of the six choices fall to the default branch, so about half of the picks aim at a
    // live slot and the calls often get past the profile check.
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return in.PickValueInArray<int32_t>({-1, INT_MIN, INT_MAX, 63, 64, 65, 1000});
    case 1:
        return in.ConsumeIntegral<int32_t>();
    case 2:
        return in.ConsumeIntegralInRange(0, kSlots - 1);
    default: {
        int live_count = 0;
        for (const Slot &s : g_slot) live_count += s.live;
        if (live_count == 0) return in.ConsumeIntegralInRange(0, 3);
        int k = in.ConsumeIntegralInRange(0, live_count - 1);
        // The && keeps k from being decremented on free slots. With slots 0, 2 and 5 live and k =
        // 1, slot 0 lowers k to 0, slot 1 is passed over, and slot 2 is returned. Since k is below
        // live_count, the loop finds a slot.
        for (int p = 0; p < kSlots; ++p)
            if (g_slot[p].live && k-- == 0) return p;
        return 0;
    }
    }
}

// Calls that take a profile index pick it here, so that check_invariants knows which slot to look
// at afterwards.
int32_t pick_profile(FuzzedDataProvider &in) {
    g_touched = pick_any_profile(in);
    return g_touched;
}

// A field name with the storage it points into.
struct Name {
    std::string storage;
    const char *ptr = nullptr;
};

Name pick_field(FuzzedDataProvider &in) {
    Name n;
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return n; // NULL
    case 1:
        n.storage = in.PickValueInArray<std::string>(
            {"", "profilename", "PROFILENAME", "audioBitrate", "ProfileName ", " ProfileName",
             "ProfileNam", "ProfileNamee", "FileType", "AudioBitrate\n", "Profile\xC3\xA9"});
        break;
    case 2:
        n.storage = in.ConsumeRandomLengthString(40);
        break;
    case 3:
        // This passes the library's own name string back to it. Storage stays empty here, so users
        // of a Name must read ptr and not storage.
        n.ptr = qvtp_profile_field_name(in.ConsumeIntegralInRange(0, kFields - 1));
        return n;
    // Half of the choices end here with a name from the table, so that many calls reach the work
    // behind the name check.
    default:
        n.storage = kFieldTable[in.ConsumeIntegralInRange(0, kFields - 1)].name;
    }
    n.ptr = n.storage.c_str();
    return n;
}

// A text argument: NULL, a text of the fuzzer's, or one inside the library.
struct Text {
    std::string storage;
    const char *ptr = nullptr;
    bool owned_by_library = false;
};

std::string fill(FuzzedDataProvider &in) {
    // The units mix whole characters of one to four bytes, characters that JSON must escape and so
    // lengthen, and malformed UTF-8: an overlong form, a surrogate, a value past U+10FFFF, a lead
    // byte alone and a continuation byte alone.
    const std::string unit = in.PickValueInArray<std::string>(
        {"x", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB5", "\x01", "\"", "\\", "\x1B",
         "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\x80", "7"});
    // The leading letters shift where the units start. With none, a three-byte unit starts at byte
    // 126 and a cut at 127 splits it; with one, a unit starts at byte 127 and the same cut falls
    // between two characters.
    std::string t(in.ConsumeIntegralInRange(0, 3), 'a');
    const std::size_t length =
        in.PickValueInArray<std::size_t>({126, 127, 128, 129, 130, 200, 300});
    while (t.size() < length) t += unit;
    return t;
}

// Texts inside the library's storage, at an offset that may overlap the
// target of a later store.
const char *library_text(FuzzedDataProvider &in) {
    // The slot need not be live. The addresses learnt by start_run are used for free slots too.
    const int p = in.ConsumeIntegralInRange(0, kSlots - 1);
    const std::size_t skip = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::size_t>(0, 130);
    auto at = [skip](const char *base, std::size_t cap) {
        // The offset counts only while it lies inside the text; otherwise the start is used. For
        // "mp4", an offset of 2 gives "4", while 3 or 130 gives the whole text. The strnlen bound
        // keeps the measuring inside the buffer.
        return base + (skip < strnlen(base, cap) ? skip : 0);
    };
    switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:
        return at(g_at[p].json, profilemodel::kJsonBytes);
    case 1:
        return at(g_at[p].args, profilemodel::kArgsBytes);
    case 2:
        return at(g_at[p].file_type, profilemodel::kFileTypeBytes);
    case 3:
        // A call may rewrite this text while it still has it as its argument, which makes it a
        // demanding source for stores and imports.
        return qvtp_last_error();
    case 4: {
        const char *w = qv_warning(in.ConsumeIntegralInRange(0, 63));
        // qv_warning may have no text at the chosen index. The equalizer's last-error text then
        // stands in, so this branch still passes a readable string.
        return w != nullptr ? w : qveq_last_error();
    }
    case 5:
        return qvtp_profile_field_type(in.ConsumeIntegralInRange(0, kFields - 1));
    default:
        return at(g_at[p].value[in.ConsumeIntegralInRange(0, kFields - 1)],
                  profilemodel::kValueBytes);
    }
}

Text pick_text(FuzzedDataProvider &in) {
    Text t;
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
        // Storage is empty here just as for the empty text, so a caller that must tell NULL from
        // "" has to look at ptr. call_create does so; call_set models both as the empty text.
        return t; // NULL
    case 1:
        break; // empty
    case 2:
        t.storage = in.ConsumeRandomLengthString(160);
        break;
    case 3:
        // Several numbers sit at the edge of an integer type: 4294967295 and 4294967296 on either
        // side of the unsigned 32-bit limit, 2147483648 one above the signed 32-bit one,
        // 18446744073709551616 one above the unsigned 64-bit one and -9223372036854775809 one
        // below the signed 64-bit one. The others vary blanks, signs, leading zeros and letter
        // case.
        t.storage = in.PickValueInArray<std::string>({"0",
                                                      "1",
                                                      "4294967295",
                                                      "4294967296",
                                                      " 128",
                                                      "128 ",
                                                      "+1",
                                                      "-1",
                                                      "-7",
                                                      " -7",
                                                      "007",
                                                      "   ",
                                                      "12k",
                                                      "\t\n\v\f\r42",
                                                      "true",
                                                      "True",
                                                      "TRUE",
                                                      "false",
                                                      "False",
                                                      "yes",
                                                      "hevc",
                                                      "mp4",
                                                      "h264",
                                                      "aac",
                                                      "mp3",
                                                      "mkv",
                                                      "MP3",
                                                      "HEVC",
                                                      "a b",
                                                      "a_b9",
                                                      "mp4;rm",
                                                      "-f",
                                                      "abcdefghijklmnopqrst",
                                                      "123456789012345678901234567890",
                                                      "18446744073709551616",
                                                      "-9223372036854775809",
                                                      "9223372036854775807",
                                                      "2147483648",
                                                      "5000000000"});
        break;
    case 4:
    case 5:
        t.storage = fill(in);
        break;
    case 6:
        t.storage = in.PickValueInArray<std::string>({"\xFF", "\xC3", "a\xC3(", "\xE2\x82",
                                                      "\xF5\x80\x80\x80", "\xC0\xAF",
                                                      "\xED\xA0\x80", "\xEF\xBF\xBE"});
        break;
    case 7: {
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 24);
        // The range starts at 1 because a zero byte would end the text early.
        for (std::size_t i = 0; i < n; ++i)
            t.storage += static_cast<char>(in.ConsumeIntegralInRange(1, 31));
        break;
    }
    default:
        t.ptr = library_text(in);
        t.owned_by_library = true;
        // The copy keeps the text as it is before the call, while ptr still points into the
        // library. The model works from the copy, since the call may overwrite the bytes behind
        // ptr.
        t.storage = t.ptr;
        return t;
    }
    t.ptr = t.storage.c_str();
    return t;
}

std::string quote(const char *s) {
    if (s == nullptr) return "NULL";
    std::string q = "\"";
    // Keeps the log lines short. The size is tested before each step and a step adds at most four
    // characters, so the result has at most 64 characters with both quotes. A longer text is cut
    // without a mark.
    for (const char *c = s; *c && q.size() < 60; ++c) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(*c));
        q += (*c >= 0x20 && *c < 0x7F) ? std::string(1, *c) : std::string(hex);
    }
    return q + "\"";
}

// ---------------------------------------------------------------------------
// JSON documents for the import
// ---------------------------------------------------------------------------

void append_json_string(std::string &out, const std::string &s, bool escape_letters) {
    out += '"';
    // The bytes are read as unsigned, because with a signed char those from 0x80 up would be
    // negative and pass the c < 0x20 test.
    for (unsigned char c : s) {
        char esc[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || (escape_letters && c >= 'A' && c <= 'Z')) {
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// An object whose members the input chooses: known and unknown keys, written
// plainly or with escapes, values of every JSON kind.
std::string make_document(FuzzedDataProvider &in) {
    std::string doc = "{";
    const int members = in.ConsumeIntegralInRange(0, 24);
    for (int m = 0; m < members; ++m) {
        if (m > 0) doc += ',';
        // Each key is picked on its own, so one object can hold the same key several times.
        const Name key = pick_field(in);
        append_json_string(doc, key.ptr ? key.ptr : "FileType",
                           in.ConsumeIntegralInRange(0, 7) == 0);
        doc += ':';
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            doc += "true";
            break;
        case 1:
            doc += "false";
            break;
        case 2:
            doc += "null";
            break;
        case 3:
            doc += std::to_string(in.ConsumeIntegral<int64_t>());
            break;
        // Unsigned values are drawn separately because those above 9223372036854775807 cannot come
        // from the signed case.
        case 4:
            doc += std::to_string(in.ConsumeIntegral<uint64_t>());
            break;
        case 5:
            // These values include fractions and exponents, a number too large for 64 bits,
            // containers, an object with a known key one level down, a string with an escaped NUL
            // inside and a surrogate pair.
            doc += in.PickValueInArray<std::string>(
                {"48000.0", "1e3", "-0", "0", "18446744073709551616", "[]", "{}", "[1]",
                 "{\"ProfileName\":\"inner\"}", "\"a\\u0000b\"", "\"\\uD83C\\uDFB5\""});
            break;
        default: {
            const Text t = pick_text(in);
            append_json_string(doc, t.storage, in.ConsumeIntegralInRange(0, 7) == 0);
        }
        }
    }
    return doc + "}";
}

// ---------------------------------------------------------------------------
// The calls
// ---------------------------------------------------------------------------

// The lowest free slot, -1 when all are in use.
int lowest_free() {
    for (int p = 0; p < kSlots; ++p)
        if (!g_slot[p].live) return p;
    return -1;
}

void call_create(FuzzedDataProvider &in) {
    const Text name = pick_text(in);
    const std::string copy = name.storage;
    fuzz_note("qvtp_profile_create(%s)", quote(name.ptr).c_str());
    const int32_t p = qvtp_profile_create(name.ptr);
    // On failure p is a negated status, so the check after this call looks at no single slot.
    g_touched = p;
    // The model has not been changed yet, so this is the slot that was the lowest free one when
    // the library was called.
    const int expected = lowest_free();
    if (expected < 0) {
        FUZZ_CHECK(p == -ERR_OOM);
        fail_with("ERR_OOM");
        return;
    }
    FUZZ_CHECK(p == expected);
    Slot &s = g_slot[p];
    create_defaults(s);
    constexpr int kProfileName = profilemodel::field_index("ProfileName");
    // A NULL name keeps the default name, while an empty one is stored as an empty text.
    if (name.ptr != nullptr) model_set(s, kProfileName, copy, g_at[p].value[kProfileName]);
    g_err.clear();
}

void call_destroy(FuzzedDataProvider &in) {
    const int32_t p = pick_profile(in);
    fuzz_note("qvtp_profile_destroy(%d)", p);
    const StatusCode st = qvtp_profile_destroy(p);
    // The library has already acted, but live() reads the model, which still describes the table
    // before the call.
    if (!live(p)) {
        FUZZ_CHECK(st == ERR_NO_SUCH_PROFILE);
        fail_with("ERR_NO_SUCH_PROFILE");
        return;
    }
    FUZZ_CHECK(st == OK);
    g_slot[p].live = false;
    g_err.clear();
}

// The checks every call taking (profile, field) makes first. Returns the
// field index, or -1 when the call must fail (the model then holds its text).
int expect_profile_and_field(int32_t p, const char *field) {
    // The profile is tested before the field, so a call with both wrong must report the profile.
    // When both are right, g_err is left alone: the getters must not change it, and model_set
    // decides it for a store.
    if (!live(p)) {
        fail_with("ERR_NO_SUCH_PROFILE");
        return -1;
    }
    const int f = profilemodel::field_index(field);
    if (f < 0) fail_with("ERR_UNKNOWN_FIELD");
    return f;
}

void call_set(FuzzedDataProvider &in) {
    const int32_t p = pick_profile(in);
    const Name field = pick_field(in);
    const Text text = pick_text(in);
    const std::string copy = text.storage; // "as if copied first"
    fuzz_note("qvtp_profile_set(%d, %s, %s%s)", p, quote(field.ptr).c_str(),
              quote(text.ptr).c_str(), text.owned_by_library ? " inside the library" : "");
    const StatusCode st = qvtp_profile_set(p, field.ptr, text.ptr);
    FUZZ_CHECK(st == OK || st == ERR_NO_SUCH_PROFILE || st == ERR_FIELD_INVALID ||
               st == ERR_UNKNOWN_FIELD);
    const int f = expect_profile_and_field(p, field.ptr);
    if (f < 0) {
        FUZZ_CHECK(st == (live(p) ? ERR_UNKNOWN_FIELD : ERR_NO_SUCH_PROFILE));
        return;
    }
    // This runs after the library call because model_set needs the stored text to settle an open
    // cut.
    const StatusCode expected = model_set(g_slot[p], f, copy, g_at[p].value[f]);
    FUZZ_CHECK(st == expected);
}

// Stores one text into every field of a profile, one qvtp_profile_set at a
// time: the quick way to the longest exports and option texts.
void call_set_all(FuzzedDataProvider &in) {
    const int32_t p = pick_profile(in);
    const Text text = pick_text(in);
    const std::string copy = text.storage;
    for (int f = 0; f < kFields; ++f) {
        fuzz_note("qvtp_profile_set(%d, %s, %s) for every field", p, kFieldTable[f].name,
                  quote(copy.c_str()).c_str());
        // The copy is passed even when the text came from the library. Otherwise the first stores
        // could overwrite the source, and later fields would get a different text. A NULL pick is
        // stored as an empty text here.
        const StatusCode st = qvtp_profile_set(p, kFieldTable[f].name, copy.c_str());
        if (!live(p)) {
            FUZZ_CHECK(st == ERR_NO_SUCH_PROFILE);
            fail_with("ERR_NO_SUCH_PROFILE");
            return;
        }
        const StatusCode expected = model_set(g_slot[p], f, copy, g_at[p].value[f]);
        FUZZ_CHECK(st == expected);
    }
}

void call_get(FuzzedDataProvider &in) {
    const int32_t p = pick_profile(in);
    const Name field = pick_field(in);
    fuzz_note("qvtp_profile_get / qvtp_profile_field_valid (%d, %s)", p, quote(field.ptr).c_str());
    const char *v = qvtp_profile_get(p, field.ptr);
    // Saved at once, because the next call may set the last-error text again. Each of the two
    // calls must leave the same text; check_invariants looks at the second.
    const std::string err_after_get = qvtp_last_error();
    const int32_t flag = qvtp_profile_field_valid(p, field.ptr);
    const int f = expect_profile_and_field(p, field.ptr);
    FUZZ_CHECK(err_after_get == fuzz::shown_error(g_err));
    if (f < 0) {
        FUZZ_CHECK(v == nullptr && flag == 0);
        return;
    }
    FUZZ_CHECK(v == g_at[p].value[f] && g_slot[p].value[f] == v);
    FUZZ_CHECK(flag == (g_slot[p].valid[f] ? 1 : 0));
}

void call_parsed_uint(FuzzedDataProvider &in) {
    const int32_t p = pick_profile(in);
    const Name field = pick_field(in);
    fuzz_note("qvtp_profile_parsed_uint(%d, %s)", p, quote(field.ptr).c_str());
    const uint32_t n = qvtp_profile_parsed_uint(p, field.ptr);
    const int f = profilemodel::field_index(field.ptr);
    // A wrong profile or field gives 0 here and g_err is not changed, so this call must leave the
    // last-error text alone even when it has nothing to return.
    if (!live(p) || f < 0 || kFieldTable[f].type != profilemodel::Type::Uint) {
        FUZZ_CHECK(n == 0);
        return;
    }
    FUZZ_CHECK(n == profilemodel::uint_value(g_slot[p].value[f]));
}

void call_file_type(FuzzedDataProvider &in) {
    const int32_t p = pick_profile(in);
    fuzz_note("qvtp_profile_file_type(%d)", p);
    const char *type = qvtp_profile_file_type(p);
    if (!live(p)) {
        FUZZ_CHECK(type == nullptr);
        fail_with("ERR_NO_SUCH_PROFILE");
        return;
    }
    // A success leaves g_err as it was, unlike the exports, which clear it.
    FUZZ_CHECK(type == g_at[p].file_type);
    FUZZ_CHECK(profilemodel::file_type(
                   g_slot[p].value[profilemodel::field_index("FormatCreator")]) == type);
}

void call_validate(FuzzedDataProvider &in) {
    const int32_t p = pick_profile(in);
    fuzz_note("qvtp_profile_validate(%d)", p);
    const StatusCode st = qvtp_profile_validate(p);
    if (!live(p)) {
        FUZZ_CHECK(st == ERR_NO_SUCH_PROFILE);
        fail_with("ERR_NO_SUCH_PROFILE");
        return;
    }
    StatusCode expected = OK;
    g_err.clear();
    for (int f = 0; f < kFields; ++f) {
        // Fields of every type count here, whereas a store reports only Uint fields. Each invalid
        // field adds a warning and the error text names the first. If fields 3 and 7 are invalid,
        // there are two warnings and the error names field 3.
        if (profilemodel::valid(f, g_slot[p].value[f])) continue;
        const std::string message = std::string("ERR_FIELD_INVALID:") + kFieldTable[f].name;
        g_warnings.add(message);
        if (expected == OK) g_err = message;
        expected = ERR_FIELD_INVALID;
    }
    FUZZ_CHECK(st == expected);
}

void call_to_json(FuzzedDataProvider &in) {
    const int32_t p = pick_profile(in);
    fuzz_note("qvtp_profile_to_json(%d)", p);
    const char *json = qvtp_profile_to_json(p);
    if (!live(p)) {
        FUZZ_CHECK(json == nullptr);
        fail_with("ERR_NO_SUCH_PROFILE");
        return;
    }
    const std::optional<std::string> expected = profilemodel::exported_json(g_slot[p].value);
    // The slot's json is not changed on this path, so check_slot goes on expecting the text of the
    // last successful export.
    if (!expected) {
        FUZZ_CHECK(json == nullptr);
        fail_with("ERR_OOM");
        return;
    }
    FUZZ_CHECK(json == g_at[p].json);
    FUZZ_CHECK(*expected == json);
    g_slot[p].json = *expected;
    g_err.clear();
}

void call_to_args(FuzzedDataProvider &in) {
    const int32_t p = pick_profile(in);
    fuzz_note("qvtp_profile_to_ffmpeg_args(%d)", p);
    const char *args = qvtp_profile_to_ffmpeg_args(p);
    if (!live(p)) {
        FUZZ_CHECK(args == nullptr);
        fail_with("ERR_NO_SUCH_PROFILE");
        return;
    }
    FUZZ_CHECK(args == g_at[p].args);
    FUZZ_CHECK(fuzz::terminated_within(args, profilemodel::kArgsBytes));
    const std::size_t n = std::strlen(args);
    // The text is either empty or ends in a blank, which is why the rebuilding below adds a blank
    // after the last piece too.
    FUZZ_CHECK(n == 0 || args[n - 1] == ' ');
    FUZZ_CHECK(profilemodel::ffmpeg_args(g_slot[p].value) == args);
    g_slot[p].args = args;
    // The pieces, each followed by one blank, give the text back.
    const int32_t argc = qvtp_profile_ffmpeg_argc(p);
    std::string joined;
    for (int32_t i = 0; i < argc; ++i) {
        const char *piece = qvtp_profile_ffmpeg_argv(p, i);
        FUZZ_CHECK(piece != nullptr && *piece != '\0' && std::strchr(piece, ' ') == nullptr);
        joined += piece;
        joined += ' ';
    }
    // args still points into the library's buffer, so this also shows that fetching the pieces did
    // not alter it.
    FUZZ_CHECK(joined == args);
    // Asking for the piece just past the end must fail. It is the last call made here, so its
    // error is the one the model has to hold when the invariants are checked.
    FUZZ_CHECK(qvtp_profile_ffmpeg_argv(p, argc) == nullptr);
    fail_with("ERR_INVALID_ARG");
}

void call_from_json(FuzzedDataProvider &in) {
    std::string text;
    const char *ptr = nullptr;
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        break; // NULL
    case 1:
        ptr = library_text(in);
        break;
    case 2:
        text = in.ConsumeRandomLengthString(300);
        ptr = text.c_str();
        break;
    default:
        text = make_document(in);
        ptr = text.c_str();
    }
    const std::string copy = ptr != nullptr ? ptr : "";
    fuzz_note("qvtp_profile_from_json(%s)", quote(ptr).c_str());
    // The plan is made from the copy and before the call, because the import may overwrite the
    // text at ptr. NULL is passed on as NULL, so that it is not taken for an empty document.
    const std::optional<profilemodel::ImportPlan> plan =
        profilemodel::plan_import(ptr != nullptr ? copy.c_str() : nullptr);
    const int32_t p = qvtp_profile_from_json(ptr);
    g_touched = p;
    // A text that cannot be imported is reported before the table is looked at, so it gives
    // ERR_INVALID_ARG even when no slot is free.
    if (!plan) {
        FUZZ_CHECK(p == -ERR_INVALID_ARG);
        fail_with("ERR_INVALID_ARG");
        return;
    }
    const int expected = lowest_free();
    if (expected < 0) {
        FUZZ_CHECK(p == -ERR_OOM);
        fail_with("ERR_OOM");
        return;
    }
    FUZZ_CHECK(p == expected);
    Slot &s = g_slot[p];
    create_defaults(s);
    // The fields are gone through in table order, so the warnings are expected in that order and
    // not in the order of the members in the document.
    for (int f = 0; f < kFields; ++f)
        if (plan->text[f]) model_set(s, f, *plan->text[f], g_at[p].value[f]);
    // An invalid Uint member does not make the import fail: its warning stays in the log, but the
    // error text set by model_set is dropped.
    g_err.clear();
}

void call_schema(FuzzedDataProvider &in) {
    const int32_t i = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 18)
                                       : in.PickValueInArray<int32_t>({INT_MIN, INT_MAX, 17, -1});
    fuzz_note("qvtp_profile_field_name / _type (%d)", i);
    const char *name = qvtp_profile_field_name(i);
    const char *type = qvtp_profile_field_type(i);
    FUZZ_CHECK(qvtp_profile_field_count() == kFields);
    // An index out of range gives NULL from both functions and, as g_err is not changed, must
    // leave the last-error text alone.
    if (i < 0 || i >= kFields) {
        FUZZ_CHECK(name == nullptr && type == nullptr);
        return;
    }
    FUZZ_CHECK(name != nullptr && std::strcmp(name, kFieldTable[i].name) == 0);
    FUZZ_CHECK(type != nullptr &&
               std::strcmp(type, profilemodel::type_name(kFieldTable[i].type)) == 0);
}

// Each input starts with every slot free and freshly cleared, an empty
// last-error text and an empty warning log. The first one also learns where
// the library keeps each slot's texts.
void start_run() {
    static bool addresses_known = false;
    // The previous input may have left profiles behind. Destroying a free slot just fails, and
    // that error is gone by the end of the set-up.
    for (int p = 0; p < kSlots; ++p) qvtp_profile_destroy(p);
    for (int p = 0; p < kSlots; ++p) {
        // With an empty table the profiles must come out as 0, 1, 2 and so on, which checks the
        // lowest-free rule for every slot on every input.
        FUZZ_CHECK(qvtp_profile_create(nullptr) == p);
        if (addresses_known) continue;
        for (int f = 0; f < kFields; ++f)
            g_at[p].value[f] = qvtp_profile_get(p, kFieldTable[f].name);
        g_at[p].json = qvtp_profile_to_json(p);
        g_at[p].args = qvtp_profile_to_ffmpeg_args(p);
        g_at[p].file_type = qvtp_profile_file_type(p);
    }
    addresses_known = true;
    for (int p = 0; p < kSlots; ++p) qvtp_profile_destroy(p);
    // On the first input the slots have just held exports and option texts. Creating and
    // destroying them once more gives each input the same starting contents, which matters because
    // library_text also reads free slots.
    for (int p = 0; p < kSlots; ++p) qvtp_profile_create(nullptr);
    // The last of these calls destroys a live profile and so succeeds, which leaves the library's
    // error text in the state that an empty g_err stands for.
    for (int p = 0; p < kSlots; ++p) qvtp_profile_destroy(p);
    qv_clear_warnings();
    for (Slot &s : g_slot) s = Slot{};
    g_err.clear();
    g_warnings.clear();
    fuzz_note("start of the run");
    check_invariants(true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    start_run();
    FuzzedDataProvider in(data, size);
    unsigned calls = 0;
    // Each round takes at least one byte to choose the call, so the loop ends. If the input runs
    // out inside a call, the remaining choices take their lowest value, such as NULL for a text.
    while (in.remaining_bytes() > 0) {
        // Creating, setting and importing have two of the sixteen choices each, which keeps the
        // table filled and changing; the other calls have one.
        switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0:
        case 1:
            call_create(in);
            break;
        case 2:
            call_destroy(in);
            break;
        case 3:
        case 4:
            call_set(in);
            break;
        case 5:
            call_set_all(in);
            break;
        case 6:
            call_get(in);
            break;
        case 7:
            call_parsed_uint(in);
            break;
        case 8:
            call_file_type(in);
            break;
        case 9:
            call_validate(in);
            break;
        case 10:
            call_to_json(in);
            break;
        case 11:
            call_to_args(in);
            break;
        case 12:
        case 13:
            call_from_json(in);
            break;
        case 14:
            call_schema(in);
            break;
        default:
            fuzz_note("qv_clear_warnings()");
            qv_clear_warnings();
            // The library's log and the model must be cleared together, or the next check would
            // compare different lists.
            g_warnings.clear();
        }
        // Checking the whole table is slow, so it is done on every 16th call and once more at the
        // end. In between only the touched slot is checked, and a stray write to another slot
        // shows up at the next full check if that slot is still live.
        check_invariants(++calls % 16 == 0);
    }
    check_invariants(true);
    return 0;
}
