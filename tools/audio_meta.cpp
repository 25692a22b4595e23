/*
 * audio_meta.cpp - read tags and channel layout from the input, write them
 * to the output.
 *
 * Invariant: only what libsndfile or libFLAC hand over is parsed here (the
 * bytes of one LIST chunk, one Vorbis comment block), never the file itself,
 * and each read is bounded by the length the library reports. A length that
 * comes from the file is a claim, not a fact: what is allocated for it is
 * bounded by the file's real size and by a cap, so memory stays flat
 * whatever a header declares.
 */
#include "audio_meta.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qvtool {
namespace {

uint32_t little_endian_32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* The value of one field of a RIFF LIST/INFO chunk's data ("INFO" followed
 * by id, little-endian size, text padded to an even length), or "". */
std::string info_field(const std::vector<unsigned char> &list, const char *id) {
    if (list.size() < 4 || std::memcmp(list.data(), "INFO", 4) != 0) return "";
    std::size_t at = 4;
    while (at + 8 <= list.size()) {
        uint32_t size = little_endian_32(&list[at + 4]);
        std::size_t text = at + 8;
        if (size > list.size() - text) break;
        if (std::memcmp(&list[at], id, 4) == 0) {
            std::string value(reinterpret_cast<const char *>(&list[text]), size);
            return value.substr(0, value.find('\0'));
        }
        at = text + size + (size & 1);
    }
    return "";
}

/* The most of a LIST chunk that is read. Its INFO fields are tags a few
 * bytes long each; a longer chunk keeps its first fields. */
constexpr std::size_t k_max_list_bytes = 1u << 20;

/* The bytes the input file holds, or 0 when libsndfile does not know it
 * (a pipe). */
uint64_t file_bytes(SNDFILE *in) {
    SF_EMBED_FILE_INFO embed{};
    if (sf_command(in, SFC_GET_EMBED_FILE_INFO, &embed, sizeof embed) != SF_ERR_NO_ERROR ||
        embed.length <= 0 || embed.length == SF_COUNT_MAX)
        return 0;
    return static_cast<uint64_t>(embed.length);
}

/* The data of every LIST chunk of a WAV, through libsndfile's chunk API.
 * The size a chunk's header states is only an upper bound: no more than
 * the file holds, and no more than the cap, is allocated. libsndfile reads
 * at most the buffer's length, and what lies past the file's end stays 0. */
std::vector<std::vector<unsigned char>> list_chunks(SNDFILE *in) {
    std::vector<std::vector<unsigned char>> chunks;
    uint64_t limit = k_max_list_bytes;
    if (uint64_t size = file_bytes(in)) limit = std::min<uint64_t>(limit, size);
    SF_CHUNK_INFO wanted{};
    std::memcpy(wanted.id, "LIST", 4);
    wanted.id_size = 4;
    for (SF_CHUNK_ITERATOR *it = sf_get_chunk_iterator(in, &wanted); it;
         it = sf_next_chunk_iterator(it)) {
        SF_CHUNK_INFO chunk{};
        if (sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR || chunk.datalen == 0) continue;
        chunk.datalen = static_cast<unsigned>(std::min<uint64_t>(chunk.datalen, limit));
        std::vector<unsigned char> data(chunk.datalen);
        chunk.data = data.data();
        if (sf_get_chunk_data(it, &chunk) == SF_ERR_NO_ERROR) chunks.push_back(std::move(data));
    }
    return chunks;
}

void add_wav_track_number(SNDFILE *in, AudioMeta &meta) {
    if (meta.tags.count(SF_STR_TRACKNUMBER)) return;
    for (const std::vector<unsigned char> &list : list_chunks(in)) {
        for (const char *id : {"ITRK", "IPRT"}) {
            std::string track = info_field(list, id);
            if (!track.empty()) {
                meta.tags[SF_STR_TRACKNUMBER] = track;
                return;
            }
        }
    }
}

/* A FLAC's DESCRIPTION (what ffmpeg and taggers write for a comment) when
 * libsndfile found no comment. */
void add_flac_description(const std::string &path, AudioMeta &meta) {
    if (meta.tags.count(SF_STR_COMMENT) || path == "-") return;
    FLAC__StreamMetadata *tags = nullptr;
    if (!FLAC__metadata_get_tags(path.c_str(), &tags)) return;
    for (const char *field : {"DESCRIPTION", "COMMENT"}) {
        int i = FLAC__metadata_object_vorbiscomment_find_entry_from(tags, 0, field);
        if (i < 0) continue;
        char *name = nullptr, *value = nullptr;
        if (FLAC__metadata_object_vorbiscomment_entry_to_name_value_pair(
                tags->data.vorbis_comment.comments[i], &name, &value)) {
            if (value && *value) meta.tags[SF_STR_COMMENT] = value;
            std::free(name);
            std::free(value);
        }
        if (meta.tags.count(SF_STR_COMMENT)) break;
    }
    FLAC__metadata_object_delete(tags);
}

/* libsndfile adds its own name to a software tag it writes; the input's
 * libsndfile suffix is dropped so that it does not pile up. */
std::string without_libsndfile_suffix(std::string text) {
    std::string::size_type at = text.find(" (libsndfile-");
    if (at != std::string::npos && text.back() == ')') text.erase(at);
    return text;
}

} // namespace

AudioMeta read_meta(SNDFILE *in, const SF_INFO &info, const std::string &path) {
    AudioMeta meta;
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
        const char *text = sf_get_string(in, id);
        if (text && *text) meta.tags[id] = text;
    }
    if (meta.tags.count(SF_STR_SOFTWARE))
        meta.tags[SF_STR_SOFTWARE] = without_libsndfile_suffix(meta.tags[SF_STR_SOFTWARE]);
    int major = info.format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64)
        add_wav_track_number(in, meta);
    if (major == SF_FORMAT_FLAC) add_flac_description(path, meta);

    std::vector<int> map(static_cast<std::size_t>(info.channels));
    if (sf_command(in, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        meta.channel_map = map;
    return meta;
}

bool needs_extensible_wav(const AudioMeta &meta, int channels) {
    if (channels > 2) return true;
    const std::vector<int> &m = meta.channel_map;
    if (m.empty()) return false;
    if (channels == 1) return m[0] != SF_CHANNEL_MAP_MONO && m[0] != SF_CHANNEL_MAP_FRONT_CENTER;
    bool left_right = (m[0] == SF_CHANNEL_MAP_LEFT || m[0] == SF_CHANNEL_MAP_FRONT_LEFT) &&
                      (m[1] == SF_CHANNEL_MAP_RIGHT || m[1] == SF_CHANNEL_MAP_FRONT_RIGHT);
    return !left_right;
}

void write_meta(SNDFILE *out, const AudioMeta &meta) {
    /* libsndfile refuses a tag the output type does not hold, and that tag
     * is left out; but one it could not store for want of memory would be
     * missing from a file that looks complete. */
    for (const auto &[id, text] : meta.tags) {
        int error = sf_set_string(out, id, text.c_str());
        if (error != SF_ERR_NO_ERROR && std::strstr(sf_error_number(error), "malloc"))
            throw std::bad_alloc();
    }
    if (!meta.channel_map.empty())
        sf_command(out, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(meta.channel_map.data()),
                   static_cast<int>(meta.channel_map.size() * sizeof(int)));
}

} // namespace qvtool
