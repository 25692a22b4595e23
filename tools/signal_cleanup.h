/*
 * signal_cleanup.h - what the tool undoes when a signal ends it.
 *
 * Two things must not outlive a qv that a signal ends: the unfinished
 * temporary of an AtomicFile, and the child processes it waits for (ffprobe
 * and ffmpeg's short questions, which run in process groups of their own and
 * so get no signal from the terminal or from `timeout`). Each is registered
 * here while it exists. While anything is registered, every catchable signal
 * whose default action ends the process runs one handler, which kills the
 * registered process groups, removes the registered temporary, puts back
 * the disposition the signal had before and raises it again, so that qv ends
 * exactly as it would have without the handler; the one exception is a
 * child of qv's own process group, to which the signals that ask a process
 * to stop are passed instead (pass_signals_to_child). Signals ignored when
 * the first registration is made stay ignored (nohup stays in force); once
 * the last registration is gone, every disposition is as it was.
 *
 * Invariants: the handler uses only async-signal-safe calls (kill, unlinkat,
 * sigaction, raise, nanosleep) on storage that is constant-initialised and
 * lock-free; registration may be made from any thread.
 */
#ifndef QV_SIGNAL_CLEANUP_H
#define QV_SIGNAL_CLEANUP_H

#include <csignal>
#include <vector>

#include <sys/types.h>

namespace qvtool {

/* The catchable signals whose default action ends the process: HUP, INT,
 * QUIT, ILL, TRAP, ABRT, BUS, FPE, USR1, SEGV, USR2, PIPE, ALRM, TERM,
 * STKFLT, XCPU, XFSZ, VTALRM, PROF, IO, PWR, SYS and the real-time signals.
 * A fault (SEGV, BUS, ...) of qv's own still ends it with a core dump: the
 * handler returns to the faulting instruction with the default restored. */
const std::vector<int> &terminating_signals();

/* Blocks the terminating signals in this thread for the object's lifetime,
 * so that a handler never sees a half-made change. */
class TerminatingSignalsBlocked {
  public:
    TerminatingSignalsBlocked();
    ~TerminatingSignalsBlocked();
    TerminatingSignalsBlocked(const TerminatingSignalsBlocked &) = delete;
    TerminatingSignalsBlocked &operator=(const TerminatingSignalsBlocked &) = delete;

  private:
    sigset_t old_;
};

/* Removes `name` (a file name without a slash, shorter than 64 bytes) in the
 * directory open as `dir_fd` if a signal ends qv before
 * forget_temp_on_signal(). One temporary at a time; a second replaces the
 * first. Returns false, registering nothing, for a name that does not fit. */
bool remove_temp_on_signal(int dir_fd, const char *name);
void forget_temp_on_signal();

/* Kills the process group `group` with SIGKILL if a signal ends qv before
 * forget_group_on_signal(group). Up to 64 groups at a time; returns false,
 * registering nothing, when all are taken. */
bool kill_group_on_signal(pid_t group);
void forget_group_on_signal(pid_t group);

/* For a child that runs in qv's own process group (ffmpeg transcoding,
 * which Ctrl-C on the terminal reaches as well), until
 * forget_child_on_signal(): HUP, INT, QUIT, TERM, USR1, USR2 and ALRM are
 * passed on to it instead of ending qv, so that it stops in its own way and
 * qv, still waiting for it, cleans up and reports; a second such signal
 * kills it with SIGKILL. Any other terminating signal kills it with SIGKILL
 * and ends qv. One child at a time; a second replaces the first. */
void pass_signals_to_child(pid_t child);
void forget_child_on_signal();
/* How many signals were passed to the child since pass_signals_to_child(),
 * and the first of them (0 for none). */
int signals_passed_to_child();
int first_signal_passed_to_child();

/* Held while a thread starts a child and registers it (kill_group_on_signal
 * or pass_signals_to_child): the terminating signals are blocked in that
 * thread, and a handler running meanwhile in another thread waits, up to a
 * second, until the registration is made, so that no child started at that
 * moment outlives qv. */
class StartingChild {
  public:
    StartingChild();
    ~StartingChild();
    StartingChild(const StartingChild &) = delete;
    StartingChild &operator=(const StartingChild &) = delete;

  private:
    TerminatingSignalsBlocked blocked_;
};

} // namespace qvtool

#endif
