/*
 * formats.cpp - the table of output types and the choice of encoding.
 *
 * Invariant of k_types: names and extensions are lower case, and no name or
 * extension appears twice, so a lookup has one answer. sf_format_check() is
 * the judge of what a container holds; it accepts MP3 inside WAV, which
 * libsndfile then cannot open for writing, so encoded inputs are never kept
 * in their encoding but decoded into PCM or float.
 */
#include "formats.h"

#include "qv_tool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

namespace qvtool {
namespace {

// clang-format off
constexpr OutputType k_types[] = {
    {"wav",    "wav",            SF_FORMAT_WAV,   0, "WAV; EXTENSIBLE header where the layout needs it"},
    {"wavex",  "",               SF_FORMAT_WAVEX, 0, "WAV, always WAVE_FORMAT_EXTENSIBLE"},
    {"rf64",   "rf64",           SF_FORMAT_RF64,  0, "RF64, WAV beyond 4 GB"},
    {"w64",    "w64",            SF_FORMAT_W64,   0, "Sony Wave64"},
    {"flac",   "flac",           SF_FORMAT_FLAC,  0, "FLAC, lossless, 8 to 24-bit PCM"},
    {"aiff",   "aiff aif aifc",  SF_FORMAT_AIFF,  0, "AIFF"},
    {"caf",    "caf",            SF_FORMAT_CAF,   0, "Apple Core Audio Format"},
    {"au",     "au snd",         SF_FORMAT_AU,    0, "Sun/NeXT audio"},
    {"ogg",    "ogg oga",        SF_FORMAT_OGG,   SF_FORMAT_VORBIS, "Ogg Vorbis, lossy"},
    {"opus",   "opus",           SF_FORMAT_OGG,   SF_FORMAT_OPUS, "Ogg Opus, lossy; 8, 12, 16, 24 or 48 kHz"},
    {"mp3",    "mp3",            SF_FORMAT_MPEG,  SF_FORMAT_MPEG_LAYER_III, "MPEG Layer III, lossy; 1 or 2 channels"},
    {"raw",    "raw pcm",        SF_FORMAT_RAW,   0, "headerless samples, host byte order"},
    {"nist",   "nist sph",       SF_FORMAT_NIST,  0, "NIST Sphere"},
    {"ircam",  "sf ircam",       SF_FORMAT_IRCAM, 0, "Berkeley/IRCAM/CARL"},
    {"voc",    "voc",            SF_FORMAT_VOC,   0, "Creative Labs VOC"},
    {"paf",    "paf",            SF_FORMAT_PAF,   0, "Ensoniq PARIS"},
    {"pvf",    "pvf",            SF_FORMAT_PVF,   0, "Portable Voice Format"},
    {"avr",    "avr",            SF_FORMAT_AVR,   0, "Audio Visual Research"},
    {"iff",    "iff svx",        SF_FORMAT_SVX,   0, "Amiga IFF/SVX8/SV16, mono"},
    {"mat4",   "mat4",           SF_FORMAT_MAT4,  0, "GNU Octave 2.0 / Matlab 4.2"},
    {"mat5",   "mat mat5",       SF_FORMAT_MAT5,  0, "GNU Octave 2.1 / Matlab 5.0"},
    {"htk",    "htk",            SF_FORMAT_HTK,   0, "HMM Tool Kit, mono 16-bit"},
    {"sds",    "sds",            SF_FORMAT_SDS,   0, "MIDI Sample Dump Standard, mono"},
    {"mpc2k",  "mpc2k",          SF_FORMAT_MPC2K, 0, "Akai MPC 2000, 16-bit"},
    {"wve",    "wve",            SF_FORMAT_WVE,   0, "Psion Series 3, 8000 Hz mono A-law"},
    {"xi",     "xi",             SF_FORMAT_XI,    0, "FastTracker 2 instrument, mono DPCM"},
};
// clang-format on

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a byte of a non-ASCII name would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Compares whole blank-separated words, so "aif" selects the "aiff aif aifc" entry but "ai" does
// not. `ext` must already be lower case, and an empty extension list, as wavex has, matches
// nothing.
bool has_extension(const OutputType &type, const std::string &ext) {
    std::istringstream words(type.extensions);
    for (std::string word; words >> word;)
        if (word == ext) return true;
    return false;
}

// Serves both --type and file extensions, searching names and extensions together: "--type aif"
// gives aiff, and a file ending in .wavex gets wavex although that entry lists no extension. Case
// and one leading dot are dropped, so ".WAV" becomes "wav". An empty key matches no entry. The
// pointer leads into the constant table and stays valid.
const OutputType *find_by_name_or_extension(const std::string &text) {
    std::string key = lower(text);
    if (!key.empty() && key[0] == '.') key.erase(0, 1);
    for (const OutputType &t : k_types)
        if (key == t.name || has_extension(t, key)) return &t;
    return nullptr;
}

/* The text after the last dot of the file name, or "" when it has none. A
 * leading dot (".hidden") starts a name, not an extension. */
std::string extension_of(const std::string &path) {
    // Cuts the directories off first, so that a dot in one of them is not taken for an extension:
    // "/a.b/c" leaves "c", which has none.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string::size_type dot = name.rfind('.');
    // A name that ends in a dot, such as "song.", passes this test but yields "" from the substr
    // below, so it too counts as having no extension.
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

// Tells which input subtypes are kept as they are. Any subtype not listed, compressed or
// companded, counts as encoded and is decoded on output.
bool is_plain_sample_format(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return true;
    default:
        return false;
    }
}

// `mask` picks the half of the format to name, SF_FORMAT_TYPEMASK for the container or
// SF_FORMAT_SUBMASK for the samples. libsndfile looks up one of them per call, so the other bits
// must be cleared first. A format it doesn't know comes back as its decimal number.
std::string format_name(int format, int mask) {
    SF_FORMAT_INFO info{};
    info.format = format & mask;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "format " + std::to_string(format & mask);
    return info.name;
}

// Takes `info` by value, so the caller's format stays untouched while its rate and channel count
// are tested with the new one.
bool fits(SF_INFO info, int format) {
    info.format = format;
    return sf_format_check(&info) != 0;
}

/* The first candidate subtype the container holds, or a Failure that says
 * what did not fit. */
int first_fit(const OutputType &type, const SF_INFO &info, const std::vector<int> &candidates,
              const std::string &path) {
    // The order of `candidates` is the order of preference. The result holds only container and
    // subtype, without endianness bits, so the container's default byte order applies. The list
    // must not be empty, because the message below reads its front.
    for (int subtype : candidates)
        if (fits(info, type.major | subtype)) return type.major | subtype;
    // Where several candidates were tried, the message names only the first, the preferred one,
    // though none of them fitted.
    std::string what = type.encoding ? format_name(type.encoding, SF_FORMAT_SUBMASK)
                                     : format_name(candidates.front(), SF_FORMAT_SUBMASK);
    throw Failure(path + ": " + type.name + " (" + type.label + ") cannot hold " + what +
                  " samples at " + std::to_string(info.samplerate) + " Hz with " +
                  std::to_string(info.channels) + " channel" + (info.channels == 1 ? "" : "s") +
                  "; choose another output type (wav keeps every sample format)");
}

} // namespace

// A type name wins outright: with --type flac, "out.wav" is written as FLAC and its extension is
// not looked at. An unknown type name fails here and does not fall back to the extension. The
// reference is to a table entry and outlives the call.
const OutputType &output_type_for(const std::string &path, const std::string &type_name) {
    if (!type_name.empty()) {
        if (const OutputType *t = find_by_name_or_extension(type_name)) return *t;
        throw Failure("--type " + type_name + ": unknown output type (qv eq --help lists them)");
    }
    std::string ext = extension_of(path);
    if (const OutputType *t = ext.empty() ? nullptr : find_by_name_or_extension(ext)) return *t;
    throw Failure(path + ": " +
                  (ext.empty() ? std::string("no file name extension")
                               : "unknown file name extension ." + ext) +
                  " to tell the output type; add one, or name the type with --type (qv eq "
                  "--help lists them)");
}

// A plain sample format is the sole candidate, so it is kept or refused, not converted: float
// input into FLAC throws. Only encoded input has fallbacks: MP3 into FLAC fails on float and then
// takes 24-bit PCM.
int output_format_for_input(const OutputType &type, const SF_INFO &in, const std::string &path) {
    if (type.encoding) return first_fit(type, in, {type.encoding}, path);
    int subtype = in.format & SF_FORMAT_SUBMASK;
    if (is_plain_sample_format(subtype)) return first_fit(type, in, {subtype}, path);
    return first_fit(type, in, {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16}, path);
}

// Offers a single candidate and no fallback, so a float tone for FLAC throws unless the caller
// asks for 16-bit samples.
int output_format_for_tone(const OutputType &type, const SF_INFO &info, bool float_samples,
                           const std::string &path) {
    if (type.encoding) return first_fit(type, info, {type.encoding}, path);
    return first_fit(type, info, {float_samples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16}, path);
}

// Looks at the subtype alone, since a container does not settle it: Ogg can hold Vorbis, Opus or
// FLAC. Other encodings that lose detail, such as ADPCM, give false here.
bool is_lossy(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

std::string describe_format(int format) {
    return format_name(format, SF_FORMAT_TYPEMASK) + ", " + format_name(format, SF_FORMAT_SUBMASK);
}

std::string output_type_help() {
    std::string text;
    for (const OutputType &t : k_types) {
        std::istringstream words(t.extensions);
        std::string exts;
        // Builds the column from the table's words, "au snd" becoming ".au .snd"; an entry without
        // extensions leaves it blank.
        for (std::string word; words >> word;) exts += (exts.empty() ? "." : " .") + word;
        char line[160];
        // The longest list, ".aiff .aif .aifc", fills the 16-character column exactly; a longer
        // one would push its label out of line. A row of 160 characters or more would be cut and
        // lose its newline.
        std::snprintf(line, sizeof line, "  %-7s %-16s %s\n", t.name, exts.c_str(), t.label);
        text += line;
    }
    return text;
}

} // namespace qvtool
