/*
 * profile_file.h - profile files in and out of the library's table, shared
 * by the `qv profile` commands.
 *
 * A FILE argument names a JSON profile as `qv profile new` prints it; "-"
 * reads it from standard input.
 */
#ifndef QV_PROFILE_FILE_H
#define QV_PROFILE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvtool {

/* Owns one profile of the library's table and frees it when it goes. */
class ProfileSlot {
  public:
    explicit ProfileSlot(int32_t index) : index_(index) {}
    ~ProfileSlot();
    ProfileSlot(const ProfileSlot &) = delete;
    ProfileSlot &operator=(const ProfileSlot &) = delete;
    int32_t index() const { return index_; }

  private:
    int32_t index_;
};

/* The whole file (or standard input for "-"), at most k_profile_max_bytes;
 * throws Failure. */
std::string read_profile_text(const std::string &file);

/* Imports `json` into a new profile; the warning log then holds only what
 * the import reported. Throws Failure, naming `file`, for text the library
 * refuses. */
int32_t import_profile_text(const std::string &file, const std::string &json);

/* A field text in double quotes, control bytes as \xNN. */
std::string quoted_text(const char *text);

/* The profile's ffmpeg options, one piece each, as the library splits its
 * option text (qvtp_profile_ffmpeg_argc/argv); empty for no such profile. */
std::vector<std::string> option_pieces(int32_t index);

/* Stores FIELD=VALUE; throws Failure for an unknown field or a value invalid
 * for its type, in the library's words, the message starting with `where`
 * and the assignment ("--set AudioBitrate=12k: ..."). */
void store_setting(int32_t index, const std::string &assignment, const std::string &where);

/* A note when FormatQuality's number does not fit 32 bits: the export then
 * holds its low 32 bits. Empty when there is nothing to say. */
std::string format_quality_note(int32_t index);

/* OUTBASE followed by the profile's file type. */
std::string output_name(int32_t index, const std::string &output_base);

/* `path` as ffmpeg and ffprobe read it as a file name: with ./ in front
 * when it starts with - (an option to them) or has a : before any / (a
 * protocol to them: file:, pipe:1, concat:, http:, ...); else unchanged. */
std::string ffmpeg_path_argument(const std::string &path);

/* The ffmpeg command for the profile: `program`, then -y (overwrite) or -n
 * (never overwrite), `extra` (options of the caller's own, e.g. for
 * progress), -i and the input, the profile's options, the ProfileName as the
 * comment tag when it is not empty, and the output, both names as
 * ffmpeg_path_argument() gives them. */
std::vector<std::string> ffmpeg_command(int32_t index, const std::string &program,
                                        const std::vector<std::string> &extra,
                                        const std::string &input, const std::string &output,
                                        bool overwrite);

} // namespace qvtool

#endif
