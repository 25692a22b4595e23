/*
 * audio_meta.h - what an audio file carries besides its samples: text tags
 * and the channel layout, read from the input and kept in the output.
 *
 * libsndfile reads most tags itself (sf_get_string). Two it misses are read
 * here: the track number of a WAV whose LIST/INFO chunk names it IPRT (as
 * ffmpeg writes it) and a FLAC's DESCRIPTION comment, which becomes the
 * comment tag. Whatever the output container cannot hold is left out.
 */
#ifndef QV_AUDIO_META_H
#define QV_AUDIO_META_H

#include <sndfile.h>

#include <map>
#include <string>
#include <vector>

namespace qvtool {

struct AudioMeta {
    std::map<int, std::string> tags; /* SF_STR_* id -> text */
    std::vector<int> channel_map;    /* SF_CHANNEL_MAP_* per channel, or empty */
};

/* The tags and channel layout of an open input. `path` is used to read a
 * FLAC's comments; "-" (standard input) skips that. */
AudioMeta read_meta(SNDFILE *in, const SF_INFO &info, const std::string &path);

/* Whether a WAV output needs the WAVE_FORMAT_EXTENSIBLE header to keep its
 * layout: more than two channels, or a map other than plain mono or stereo. */
bool needs_extensible_wav(const AudioMeta &meta, int channels);

/* Stores the tags and the channel map in an output opened for writing,
 * before any sample is written. */
void write_meta(SNDFILE *out, const AudioMeta &meta);

} // namespace qvtool

#endif
