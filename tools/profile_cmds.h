/*
 * profile_cmds.h - the `qv profile` subcommands over the qvtp module.
 *
 * A FILE argument names a JSON profile as `qv profile new` prints it; "-"
 * reads it from standard input. Each function returns the exit status and
 * throws Failure for bad input.
 */
#ifndef QV_PROFILE_CMDS_H
#define QV_PROFILE_CMDS_H

#include <string>
#include <vector>

namespace qvtool {

/* Prints a fresh profile with each FIELD=VALUE of `settings` stored, as one
 * line of JSON. Fails on an unknown field or a value invalid for its type. */
int profile_new(const std::vector<std::string> &settings);

/* Prints every problem and note of the profile: the JSON text, the library's
 * validity and, when an ffmpeg is found (`ffmpeg`, else PATH), the command
 * as that ffmpeg would take it. Returns 1 when the profile is invalid or
 * ffmpeg would refuse the command, else 0. */
int profile_check(const std::string &file, const std::string &ffmpeg);

/* Prints the profile's ffmpeg option text and its output file type, or with
 * `raw` the option text alone. */
int profile_args(const std::string &file, bool raw);

/* Prints one ffmpeg command line that transcodes `input` into `output_base`
 * followed by the profile's file type, every argument quoted for a POSIX
 * shell, with -y when `overwrite`, else -n. A non-empty ProfileName is
 * recorded as the output's comment tag. */
int profile_command(const std::string &file, const std::string &input,
                    const std::string &output_base, bool overwrite);

/* Prints the profile as the library stores and exports it. */
int profile_show(const std::string &file);

/* Stores each FIELD=VALUE into the profile file, which is rewritten in
 * place, atomically, as `show` prints it. Nothing is written when any
 * setting is refused. */
int profile_set(const std::string &file, const std::vector<std::string> &settings);

/* The schema for --help: one line per field, "  NAME  TYPE". */
std::string profile_field_list();

} // namespace qvtool

#endif
