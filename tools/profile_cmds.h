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

/* Imports and validates the profile; prints each invalid field, then the
 * library's warnings. Returns 1 when any field is invalid, else 0. */
int profile_check(const std::string &file);

/* Prints the profile's ffmpeg option text and its output file type. */
int profile_args(const std::string &file);

/* Prints one ffmpeg command line that transcodes `input` into `output_base`
 * followed by the profile's file type, every argument quoted for a POSIX
 * shell. A non-empty ProfileName is recorded as the output's comment tag. */
int profile_command(const std::string &file, const std::string &input,
                    const std::string &output_base);

/* The schema for --help: one line per field, "  NAME  TYPE". */
std::string profile_field_list();

} // namespace qvtool

#endif
