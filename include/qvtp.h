/*
 * qvtp.h - the qv table of transcode profiles.
 *
 * Up to 64 profiles, addressed by index 0..63. A profile is 17 named text
 * fields (at most 127 bytes each), each validated by its type ("string",
 * "int", "bool" or "uint_string") and flagged valid or not. A longer text is
 * cut to fit, never inside a UTF-8 character: a character the cut would
 * split is dropped whole. Any text this library returned may be passed back
 * to it, even into the storage it came from. A profile can be
 * exported as compact JSON, created from JSON, and turned into ffmpeg option
 * text. Field names are exact and case-sensitive.
 *
 * Every returned text points into the library's storage: never free it; its
 * contents change with later calls on the same profile. Calls that change a
 * profile empty the last-error text on success; getters leave it as it was.
 *
 * Nothing is locked: make the profile calls one at a time (from one thread,
 * or serialized by the host), unlike the equalizer's. Their warnings go to
 * the shared log, which takes concurrent appenders (qv_common.h).
 * This header compiles as C99 and as C++.
 */
#ifndef QVTP_H
#define QVTP_H

#include <stdint.h>

#include "qv_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Field schema
 * ------------------------------------------------------------------------- */

/** Returns the number of fields: 17. */
QV_API int32_t qvtp_profile_field_count(void);

/** Returns the name of field `index` (0..16), e.g. "AudioBitrate", or NULL
 *  for any other index. Never touches the last-error text. */
QV_API const char *qvtp_profile_field_name(int32_t index);

/** Returns the type name of field `index` ("string", "int", "bool" or
 *  "uint_string"), or NULL for an index outside 0..16. Never touches the
 *  last-error text. */
QV_API const char *qvtp_profile_field_type(int32_t index);

/* ---------------------------------------------------------------------------
 * Profiles
 * ------------------------------------------------------------------------- */

/** Takes the lowest free slot and fills it with the defaults; `name` (NULL or
 *  empty for none) becomes ProfileName. Returns the index 0..63, or -8
 *  (-ERR_OOM) with "ERR_OOM" when all 64 slots are in use. Defaults:
 *  FormatQuality "0", the three bool fields "false", every other field
 *  empty, all valid. */
QV_API int32_t qvtp_profile_create(const char *name);

/** Frees a profile's slot. Returns 0, or ERR_NO_SUCH_PROFILE. */
QV_API qv_status qvtp_profile_destroy(int32_t profile);

/** Stores `text` (NULL for empty) into `field` and validates it. Invalid
 *  texts are stored with their valid flag cleared. Returns 0, or
 *  ERR_NO_SUCH_PROFILE (tested first) / ERR_UNKNOWN_FIELD for a NULL or
 *  unknown field name (nothing stored), or
 *  ERR_FIELD_INVALID with text and warning "ERR_FIELD_INVALID:<field>" for an
 *  invalid uint_string field. Invalid int and bool texts return 0. */
QV_API qv_status qvtp_profile_set(int32_t profile, const char *field, const char *text);

/** Returns the stored text of `field`, or NULL with "ERR_NO_SUCH_PROFILE"
 *  (tested first) or "ERR_UNKNOWN_FIELD" (NULL or unknown name). */
QV_API const char *qvtp_profile_get(int32_t profile, const char *field);

/** Returns 1 if `field`'s stored text is valid for its type, 0 if not, and 0
 *  with "ERR_NO_SUCH_PROFILE" or "ERR_UNKNOWN_FIELD" on a bad argument. */
QV_API int32_t qvtp_profile_field_valid(int32_t profile, const char *field);

/** Returns the output file extension derived from FormatCreator, or NULL with
 *  "ERR_NO_SUCH_PROFILE": ".mp4" for "hevc"; "." and the name, cut to 15
 *  bytes in all, for a safe token (only ASCII letters, digits and
 *  underscore); "" for an empty FormatCreator and for any other text. */
QV_API const char *qvtp_profile_file_type(int32_t profile);

/** Returns the number held by uint_string field `field`, parsed afresh, or 0
 *  when it is empty, invalid, not a uint_string field or the profile or field
 *  does not exist. Never touches the last-error text. */
QV_API uint32_t qvtp_profile_parsed_uint(int32_t profile, const char *field);

/** Validates every field, logging "ERR_FIELD_INVALID:<field>" for each
 *  invalid one. Returns 0, ERR_FIELD_INVALID (the last-error text names the
 *  first invalid field), or ERR_NO_SUCH_PROFILE. */
QV_API qv_status qvtp_profile_validate(int32_t profile);

/** Returns the profile module's last-error text, or "OK" when it is empty. */
QV_API const char *qvtp_last_error(void);

/* ---------------------------------------------------------------------------
 * JSON
 * ------------------------------------------------------------------------- */

/** Writes the profile as one compact JSON object (the 17 fields in order,
 *  then "FileType") and returns it, at most 4095 bytes. Returns NULL with
 *  "ERR_NO_SUCH_PROFILE", or with "ERR_OOM" when the text cannot be written
 *  (a field that is not valid UTF-8, or a text too long for the buffer). */
QV_API const char *qvtp_profile_to_json(int32_t profile);

/** Creates a profile from a JSON object and returns its index. For each
 *  field, the first root member whose key is exactly the field's name is
 *  stored through qvtp_profile_set() (invalid texts stay flagged, with the
 *  usual warnings): true and false as "true" and "false", an integer as its
 *  decimal text, a string up to any NUL it holds. Reals, null, arrays,
 *  objects, "FileType" and unknown members are ignored. Only strict JSON is
 *  accepted. Returns -7 (-ERR_INVALID_ARG) for NULL, malformed JSON or a
 *  root that is not an object (no profile is created), or -8 (-ERR_OOM) when
 *  no slot is free. On success the last-error text is empty. */
QV_API int32_t qvtp_profile_from_json(const char *json);

/* ---------------------------------------------------------------------------
 * ffmpeg options
 * ------------------------------------------------------------------------- */

/** Returns the ffmpeg option text for the profile: each option and its value
 *  followed by one blank, e.g. "-c:v libx265 -b:a 128000 ", or "" when the
 *  profile sets nothing. Returns NULL with "ERR_NO_SUCH_PROFILE".
 *
 *  FormatCreator gives the leading option: "hevc" -c:v libx265, "mp4" and
 *  "h264" -c:v libx264, "aac" -c:a aac, "mp3" -c:a libmp3lame; any other
 *  safe token (see qvtp_profile_file_type()) -f and the name; any other text
 *  none. Then, in this order, each setting whose numbers are all non-zero
 *  (see qvtp_profile_parsed_uint()): -b:a AudioBitrate, -ac
 *  AudioChannelCount, -ar AudioSampleRate, -sample_fmt s<AudioBitsPerSample>,
 *  -b:v VideoBitrate, -s <VideoWidth>x<VideoHeight>, -r
 *  <VideoFrameRateNumerator>/<VideoFrameRateDenominator>. */
QV_API const char *qvtp_profile_to_ffmpeg_args(int32_t profile);

/** Returns the number of pieces of the profile's ffmpeg option text: the
 *  text split at its blanks, each option and each value one piece (for
 *  "-c:v libx265 -b:a 128000 " 4, for "" 0), as execv() and
 *  ProcessBuilder take them. Every piece is free of blanks, so the split is
 *  exact. Returns -3 (-ERR_NO_SUCH_PROFILE) with "ERR_NO_SUCH_PROFILE". On
 *  success the last-error text is empty. */
QV_API int32_t qvtp_profile_ffmpeg_argc(int32_t profile);

/** Returns piece `i` (0 is the first) of the profile's ffmpeg option text,
 *  as qvtp_profile_ffmpeg_argc() counts them, e.g. "-c:v". Returns NULL with
 *  "ERR_NO_SUCH_PROFILE" (tested first), or with "ERR_INVALID_ARG" for `i`
 *  outside 0..argc-1. On success the last-error text is empty.
 *  Each piece has its own place in the profile's storage, apart from the
 *  text qvtp_profile_to_ffmpeg_args() returns: while the profile's fields
 *  stay the same, every piece stays readable where it was returned, so the
 *  pointers for 0..argc-1 may be collected into one argument vector. A
 *  change to the profile, or its destruction, ends that. */
QV_API const char *qvtp_profile_ffmpeg_argv(int32_t profile, int32_t i);

#ifdef __cplusplus
}
#endif

#endif /* QVTP_H */
