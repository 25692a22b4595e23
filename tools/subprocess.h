/*
 * subprocess.h - run another program (ffmpeg, ffprobe) without a shell.
 *
 * The program gets an argument vector as it is, found on PATH the way
 * execvp finds it when argv[0] holds no slash: no text ever passes through a
 * shell, so names holding blanks, quotes or $ reach it unchanged. Its
 * standard input is /dev/null, so it can never stop to ask a question, and
 * its standard output and error come back through pipes.
 */
#ifndef QV_SUBPROCESS_H
#define QV_SUBPROCESS_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvtool {

struct ProcessResult {
    int status = -1;        /* exit status, 128 + N when killed by signal N */
    int signal = 0;         /* N when killed by signal N, else 0 */
    bool timed_out = false; /* killed because it ran past its time */
    int passed_signal = 0;  /* the first signal passed on to it (untimed), else 0 */
    std::string out;        /* standard output (run_captured only) */
    std::string err;        /* standard error (run_captured only) */
};

/* Receives a chunk of the program's standard output or error as it comes. */
using OutputSink = std::function<void(const char *data, std::size_t size)>;

/* Records the signals ignored and the signal mask as the process starts,
 * which every program started here gets again. Call first in main, before
 * any disposition or the mask changes; without it a child gets every
 * signal at its default and none blocked. */
void remember_startup_signals();

/* Runs `argv` to its end, passing its output to the two sinks. A timeout in
 * seconds (0 for none) bounds the whole run, until the program has ended,
 * not only its output: once it has passed, the program and whatever it
 * started are killed with SIGKILL (such a program runs in a process group
 * of its own) and the result says timed_out. A signal that ends qv kills
 * that group too. A program without a timeout runs in qv's own process
 * group, where Ctrl-C on the terminal reaches it; HUP, INT, QUIT, TERM,
 * USR1, USR2 and ALRM sent to qv are passed on to it (unless they were
 * ignored) and qv waits on: the program stops in its own way and its status
 * is returned, so that the caller still cleans up and reports. A program
 * still running 3 s after such a signal, or when a second one comes, is
 * killed with SIGKILL; any other signal that ends qv kills it first.
 * Throws Failure when the program cannot be started. */
ProcessResult run_streaming(const std::vector<std::string> &argv, const OutputSink &on_out,
                            const OutputSink &on_err, double timeout_seconds);

/* run_streaming collecting both outputs into the result. */
ProcessResult run_captured(const std::vector<std::string> &argv, double timeout_seconds);

/* "SIGTERM", or "signal 40" for one without a name. */
std::string signal_name(int signal_number);

/* Where execvp would find `name`: the first executable regular file of that
 * name in a PATH directory, or `name` itself when it holds a slash and is
 * executable; nothing when there is none. */
std::optional<std::string> find_program(const std::string &name);

} // namespace qvtool

#endif
