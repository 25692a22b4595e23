/*
 * profile_run.h - `qv profile run`: transcode a file with a profile.
 */
#ifndef QV_PROFILE_RUN_H
#define QV_PROFILE_RUN_H

#include <string>

namespace qvtool {

struct RunOptions {
    std::string ffmpeg;     /* --ffmpeg: the program to run; empty for PATH's */
    bool force = false;     /* run even when the check finds a problem */
    bool overwrite = false; /* replace an existing output */
};

/* Checks the profile against the ffmpeg it will run and the input (as
 * ffprobe describes it), then runs the command `qv profile command` prints,
 * without a shell, showing a progress bar on a terminal. Refuses, without
 * running anything, on a problem (unless `force`), when the output is the
 * input, or when the output exists (unless `overwrite`). When ffmpeg fails,
 * its own error lines reach standard error. Returns ffmpeg's exit status. */
int profile_run(const std::string &file, const std::string &input, const std::string &output_base,
                const RunOptions &options);

} // namespace qvtool

#endif
