/*
 * signal_cleanup.cpp - one handler for every terminating signal, and the
 * registrations it reads.
 *
 * The handler reads only atomics and a name that is written before the
 * atomic that publishes it. The dispositions are saved and installed under
 * a mutex by the first registration and restored by the last, with the
 * terminating signals blocked in the registering thread, so the handler
 * never interrupts that thread half-way.
 */
#include "signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace qvtool {
namespace {

constexpr std::size_t k_max_temp_name = 64;
constexpr std::size_t k_max_groups = 64;

std::atomic<int> g_temp_dir_fd{-1}; /* -1: no temporary */
char g_temp_name[k_max_temp_name];
std::atomic<pid_t> g_groups[k_max_groups]; /* 0: a free slot */
std::atomic<pid_t> g_child{0};             /* the child signals are passed to */
std::atomic<int> g_passed{0};              /* signals passed to it */
std::atomic<int> g_first_passed{0};        /* the first of them, 0 for none */
std::atomic<int> g_starting{0};            /* threads starting a child */

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler reads these atomics");

/* Asking a process to stop, as opposed to a fault or a timer of qv's own. */
bool is_passed_signal(int s) {
    return s == SIGHUP || s == SIGINT || s == SIGQUIT || s == SIGTERM || s == SIGUSR1 ||
           s == SIGUSR2 || s == SIGALRM;
}

std::mutex g_registration_mutex;
int g_registrations = 0;
struct sigaction g_saved_action[_NSIG];
bool g_installed[_NSIG];

extern "C" void clean_up_and_reraise(int signal_number) {
    int saved_errno = errno;
    /* A child being started in another thread is registered within
     * microseconds; wait for it rather than leave it running. */
    for (int waited = 0; g_starting.load() > 0 && waited < 1000; ++waited) {
        struct timespec millisecond = {0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    pid_t child = g_child.load();
    if (child > 0 && is_passed_signal(signal_number)) {
        bool first = g_passed.fetch_add(1) == 0;
        if (first) g_first_passed.store(signal_number);
        kill(child, first ? signal_number : SIGKILL);
        errno = saved_errno;
        return;
    }
    if (child > 0) kill(child, SIGKILL);
    for (std::atomic<pid_t> &group : g_groups) {
        pid_t g = group.load();
        if (g > 0) kill(-g, SIGKILL);
    }
    int dir = g_temp_dir_fd.load();
    if (dir >= 0) unlinkat(dir, g_temp_name, 0);
    sigaction(signal_number, &g_saved_action[signal_number], nullptr);
    /* The signal is blocked while its handler runs: it is delivered again,
     * with the old disposition, as soon as this returns. */
    raise(signal_number);
    errno = saved_errno;
}

sigset_t terminating_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : terminating_signals()) sigaddset(&set, s);
    return set;
}

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = clean_up_and_reraise;
    action.sa_mask = terminating_signal_set();
    /* A passed signal returns to qv's work, which goes on undisturbed. */
    action.sa_flags = SA_RESTART;
    for (int s : terminating_signals()) {
        g_installed[s] = false;
        if (sigaction(s, nullptr, &g_saved_action[s]) != 0) continue;
        if (g_saved_action[s].sa_handler == SIG_IGN) continue;
        g_installed[s] = sigaction(s, &action, nullptr) == 0;
    }
}

void restore_handlers() {
    for (int s : terminating_signals()) {
        if (g_installed[s]) sigaction(s, &g_saved_action[s], nullptr);
        g_installed[s] = false;
    }
}

/* Call with the terminating signals blocked. */
void add_registration() {
    std::lock_guard<std::mutex> lock(g_registration_mutex);
    if (g_registrations++ == 0) install_handlers();
}

void drop_registration() {
    std::lock_guard<std::mutex> lock(g_registration_mutex);
    if (--g_registrations == 0) restore_handlers();
}

} // namespace

const std::vector<int> &terminating_signals() {
    static const std::vector<int> list = [] {
        std::vector<int> l = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) l.push_back(s);
        return l;
    }();
    return list;
}

TerminatingSignalsBlocked::TerminatingSignalsBlocked() {
    sigset_t set = terminating_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
}

TerminatingSignalsBlocked::~TerminatingSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

bool remove_temp_on_signal(int dir_fd, const char *name) {
    std::size_t length = std::strlen(name);
    if (length >= k_max_temp_name || std::strchr(name, '/') != nullptr) return false;
    TerminatingSignalsBlocked blocked;
    bool registered = g_temp_dir_fd.exchange(-1) >= 0;
    std::memcpy(g_temp_name, name, length + 1);
    g_temp_dir_fd.store(dir_fd);
    if (!registered) add_registration();
    return true;
}

void forget_temp_on_signal() {
    TerminatingSignalsBlocked blocked;
    if (g_temp_dir_fd.exchange(-1) >= 0) drop_registration();
}

bool kill_group_on_signal(pid_t group) {
    if (group <= 0) return false;
    TerminatingSignalsBlocked blocked;
    for (std::atomic<pid_t> &slot : g_groups) {
        pid_t free_slot = 0;
        if (slot.compare_exchange_strong(free_slot, group)) {
            add_registration();
            return true;
        }
    }
    return false;
}

void forget_group_on_signal(pid_t group) {
    if (group <= 0) return;
    TerminatingSignalsBlocked blocked;
    for (std::atomic<pid_t> &slot : g_groups) {
        pid_t expected = group;
        if (slot.compare_exchange_strong(expected, 0)) {
            drop_registration();
            return;
        }
    }
}

void pass_signals_to_child(pid_t child) {
    if (child <= 0) return;
    TerminatingSignalsBlocked blocked;
    g_passed.store(0);
    g_first_passed.store(0);
    if (g_child.exchange(child) <= 0) add_registration();
}

void forget_child_on_signal() {
    TerminatingSignalsBlocked blocked;
    if (g_child.exchange(0) > 0) drop_registration();
}

int signals_passed_to_child() { return g_passed.load(); }

int first_signal_passed_to_child() { return g_first_passed.load(); }

StartingChild::StartingChild() { g_starting.fetch_add(1); }

StartingChild::~StartingChild() { g_starting.fetch_sub(1); }

} // namespace qvtool
