/*
 * formats.h - the output file types qv writes, and the encoding each gets.
 *
 * An output type is one of libsndfile's writable containers, named by a short
 * type name ("wav", "flac", "mp3", ...) that --type takes, and by the file
 * name extensions that select it. Every name and extension maps to exactly
 * one type. A container that can only hold one encoding (Ogg Vorbis, Opus,
 * MP3) always gets that encoding; every other container holds PCM or float
 * samples.
 */
#ifndef QV_FORMATS_H
#define QV_FORMATS_H

#include <sndfile.h>

#include <string>

namespace qvtool {

struct OutputType {
    const char *name;       /* the --type name, e.g. "wav" */
    const char *extensions; /* blank-separated, without dots, e.g. "aiff aif aifc" */
    int major;              /* SF_FORMAT_WAV, ... */
    int encoding;           /* the only subtype it holds (SF_FORMAT_VORBIS ...), or 0 */
    const char *label;      /* what it is, for --help */
};

/* The type for OUT: the one --type names when `type_name` is not empty,
 * else the one OUT's extension selects. Throws Failure for an unknown type
 * name, or for a name without a known extension and no --type. */
const OutputType &output_type_for(const std::string &path, const std::string &type_name);

/* The output format for equalizing input `in` into `type`: the input's sample
 * format where the container holds it; an encoded input (Vorbis, Opus, MP3,
 * ADPCM, ...) is decoded, so it becomes float, or 24- or 16-bit PCM where the
 * container holds no float; a lossy container gets its own encoding. Throws
 * Failure, naming `path`, when the container cannot hold the samples at this
 * rate and channel count. */
int output_format_for_input(const OutputType &type, const SF_INFO &in, const std::string &path);

/* The output format for a generated signal of float samples (or 16-bit PCM
 * when `float_samples` is false). Throws Failure like the one above. */
int output_format_for_tone(const OutputType &type, const SF_INFO &info, bool float_samples,
                           const std::string &path);

/* Whether a format is lossy (Vorbis, Opus, MP3), for --quality. */
bool is_lossy(int format);

/* "WAV (Microsoft), Signed 16 bit PCM": libsndfile's names of the container
 * and the sample format. */
std::string describe_format(int format);

/* One line per output type for --help: its name, extensions and what it is. */
std::string output_type_help();

} // namespace qvtool

#endif
