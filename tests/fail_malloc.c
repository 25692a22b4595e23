/*
 * fail_malloc.c - an LD_PRELOAD library for tests: one allocation of the
 * program fails, the way it would when memory runs out.
 *
 *   QV_FAIL_ALLOC=N          the Nth allocation after main() starts returns
 *                            NULL (ENOMEM); every other one succeeds. 0 or
 *                            unset: none fails.
 *   QV_FAIL_ALLOC_REPORT=P   each process appends lines to file P, each
 *                            starting with its pid: "fail N" and the call
 *                            stack (module+offset:function) when the
 *                            failure happens; "signal S" and the stack when
 *                            a fault or abort ends it; "count C", the
 *                            allocations it made, when it exits.
 *
 * Without either variable the library only forwards, so it is inert. The
 * allocations counted are malloc, calloc, realloc, reallocarray, memalign,
 * aligned_alloc, posix_memalign, valloc and pvalloc, and so operator new
 * and everything in libc that allocates (its internal calls go through the
 * same symbols). They are forwarded to glibc's own __libc_* entry points,
 * not looked up with dlsym, so no lookup allocates before there is
 * something to forward to.
 *
 * Counting starts when main() is entered: __libc_start_main is wrapped so
 * that main runs through start_counting(). What the dynamic loader, libc's
 * start-up and the constructors allocate before that is the same on every
 * run and cannot be answered by the program anyway. The counter is copied
 * into forked children, which go on counting from there; the variables are
 * removed from the environment at main, so programs exec'd later count
 * nothing.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void *__libc_valloc(size_t size);
extern void *__libc_pvalloc(size_t size);

static unsigned long g_fail_at; /* 0: never */
static unsigned long g_count;   /* allocations since main */
static int g_counting;          /* main has started */
static char g_report[4096];     /* the report file, or empty */

static void append_report(const char *text, size_t length) {
    if (g_report[0] == '\0') return;
    int fd = open(g_report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, text, length);
    close(fd);
}

/* "HEAD module+offset:function ...\n" for the current stack, from `skip`
 * frames up (the function where the module exports one). dladdr and a
 * backtrace() already used once allocate nothing. */
static void report_stack(const char *head, int skip) {
    void *frames[48];
    int n = backtrace(frames, 48);
    char line[4096];
    size_t used = (size_t)snprintf(line, sizeof line, "%ld %s", (long)getpid(), head);
    for (int i = skip; i < n && used + 2 < sizeof line; ++i) {
        Dl_info info;
        const char *module = "?", *function = "";
        unsigned long offset = (unsigned long)frames[i];
        if (dladdr(frames[i], &info) != 0) {
            if (info.dli_fname) {
                const char *slash = strrchr(info.dli_fname, '/');
                module = slash ? slash + 1 : info.dli_fname;
            }
            if (info.dli_sname) function = info.dli_sname;
            offset -= (unsigned long)info.dli_fbase;
        }
        int wrote =
            snprintf(line + used, sizeof line - used, " %s+0x%lx:%s", module, offset, function);
        if (wrote < 0) break;
        used += (size_t)wrote;
    }
    if (used >= sizeof line - 1) used = sizeof line - 2;
    line[used++] = '\n';
    append_report(line, used);
}

/* Whether this allocation is the one that fails. */
static int should_fail(void) {
    if (!__atomic_load_n(&g_counting, __ATOMIC_RELAXED)) return 0;
    unsigned long n = __atomic_add_fetch(&g_count, 1, __ATOMIC_RELAXED);
    if (n != g_fail_at) return 0;
    char head[64];
    snprintf(head, sizeof head, "fail %lu", n);
    report_stack(head, 2);
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t size) { return should_fail() ? NULL : __libc_malloc(size); }

void *calloc(size_t count, size_t size) {
    return should_fail() ? NULL : __libc_calloc(count, size);
}

void *realloc(void *p, size_t size) { return should_fail() ? NULL : __libc_realloc(p, size); }

void *reallocarray(void *p, size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(p, bytes);
}

void *memalign(size_t alignment, size_t size) {
    return should_fail() ? NULL : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t size) { return should_fail() ? NULL : __libc_valloc(size); }

void *pvalloc(size_t size) { return should_fail() ? NULL : __libc_pvalloc(size); }

/* ------------------------------------------------------------------------
 * Start and end of the program
 * ---------------------------------------------------------------------- */

/* The next definition of `name` after this library, stored into the
 * function pointer at `to` (ISO C has no cast from dlsym's object pointer to
 * a function pointer). */
static void next_symbol(const char *name, void *to, size_t size) {
    void *symbol = dlsym(RTLD_NEXT, name);
    memcpy(to, &symbol, size);
}

static void report_count(void) {
    char line[64];
    int n = snprintf(line, sizeof line, "%ld count %lu\n", (long)getpid(),
                     __atomic_load_n(&g_count, __ATOMIC_RELAXED));
    append_report(line, (size_t)n);
}

/* A fault or abort: where it happened, then the signal's own action. The
 * program's own handlers, installed later, come first and restore this one
 * when they re-raise. */
static void report_crash(int signal_number) {
    char head[32];
    snprintf(head, sizeof head, "signal %d", signal_number);
    report_stack(head, 1);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void _exit(int status) {
    static void (*real_exit)(int);
    report_count();
    if (!real_exit) next_symbol("_exit", &real_exit, sizeof real_exit);
    real_exit(status);
    __builtin_unreachable();
}

void _Exit(int status) { _exit(status); }

__attribute__((destructor)) static void at_exit(void) { report_count(); }

typedef int (*main_function)(int, char **, char **);
static main_function g_main;

static int start_counting(int argc, char **argv, char **envp) {
    const char *fail_at = getenv("QV_FAIL_ALLOC");
    const char *report = getenv("QV_FAIL_ALLOC_REPORT");
    if (report && strlen(report) < sizeof g_report) strcpy(g_report, report);
    if (fail_at) g_fail_at = strtoul(fail_at, NULL, 10);
    unsetenv("QV_FAIL_ALLOC");
    unsetenv("QV_FAIL_ALLOC_REPORT");
    if (g_fail_at != 0 || g_report[0] != '\0') {
        /* backtrace() loads its unwinder on first use, which allocates:
         * done here, before counting, and never inside a failure. */
        void *frame;
        backtrace(&frame, 1);
        const int crashes[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
        for (size_t i = 0; i < sizeof crashes / sizeof crashes[0]; ++i)
            signal(crashes[i], report_crash);
        __atomic_store_n(&g_counting, 1, __ATOMIC_RELAXED);
    }
    return g_main(argc, argv, envp);
}

typedef int (*start_main_function)(main_function, int, char **, void (*)(void), void (*)(void),
                                   void (*)(void), void *);

int __libc_start_main(main_function main, int argc, char **argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void *stack_end) {
    start_main_function real;
    next_symbol("__libc_start_main", &real, sizeof real);
    g_main = main;
    return real(start_counting, argc, argv, init, fini, rtld_fini, stack_end);
}
