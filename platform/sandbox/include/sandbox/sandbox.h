/*
 * Host sandbox: makes a Linux host look like the handset to unmodified code.
 *
 * While a sandbox root is set, absolute paths under /dev, /sys, /data and
 * /system resolve inside that root, and device nodes registered here are
 * served by in-process handlers. The libc entry points that production code
 * uses (open, fopen, access, stat, ioctl, ...) are interposed, so the code
 * under test keeps calling libc with the handset's real paths.
 *
 * The root comes from the environment variable SANDBOX_ROOT at load time, or
 * from sandbox_set_root(). SANDBOX_PLUGINS may name shared libraries (":"
 * separated) that are loaded at start-up; each exports
 * `void sandbox_plugin_init(void)`, which typically registers device nodes
 * and a clock. That is how a simulator stands behind a preloaded program.
 * SANDBOX_PROGRAM, when set, names the program under test: the plugins start
 * only in a process running that executable, not in wrappers (timeout,
 * setpriv, env) that the preload reaches on the way.
 *
 * A device node's descriptor is an O_PATH descriptor on /dev/null: only the
 * node's handlers serve it, and whatever reaches the kernel directly (stdio's
 * or a log library's own writes, raw system calls) fails with EBADF.
 *
 * /dev is virtual: registered nodes, plus the host's null, zero, full,
 * random, urandom, tty, stdin, stdout, stderr and fd/ entries passed through;
 * any other name under /dev fails with ENOENT.
 */
#ifndef SANDBOX_SANDBOX_H
#define SANDBOX_SANDBOX_H

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the sandbox root (an existing directory) or, with NULL, deactivates
 * the sandbox. Returns 0 or a negated errno. */
int sandbox_set_root(const char* root);

/* Copies the active root into buf; returns its length, 0 when inactive, or
 * -ERANGE when buf is too small. */
int sandbox_get_root(char* buf, size_t size);

/* How a path resolves while the sandbox is active. */
enum sandbox_resolution {
    SANDBOX_UNTOUCHED = 0,  /* used as given */
    SANDBOX_REDIRECTED = 1, /* out holds the path inside the root */
    SANDBOX_NODE = 2,       /* a registered device node; out holds its name */
    SANDBOX_MISSING = 3,    /* an unregistered name under /dev */
};

/* Resolves path the way the interposed calls do. Returns a
 * sandbox_resolution, or a negated errno (-ENAMETOOLONG). */
int sandbox_resolve(const char* path, char* out, size_t size);

/* A simulated device behind a node. fd is the descriptor the program holds;
 * handlers return >= 0 on success or a negated errno. Handlers may block;
 * the sandbox holds no lock while it calls them. Missing handlers fail with
 * ENOTTY (ioctl) or EINVAL (read, write). */
struct sandbox_node_ops {
    int (*open)(void* ctx, int fd, int flags);
    int (*close)(void* ctx, int fd);
    int (*ioctl)(void* ctx, int fd, unsigned long request, uintptr_t arg);
    ssize_t (*read)(void* ctx, int fd, void* buf, size_t count);
    ssize_t (*write)(void* ctx, int fd, const void* buf, size_t count);
};

/* Registers a node under an absolute path below /dev. ops and ctx must stay
 * valid until the node is unregistered and every descriptor on it closed.
 * Returns 0, -EEXIST, -EINVAL or -ENOSPC. */
int sandbox_register_node(const char* path, const struct sandbox_node_ops* ops, void* ctx);
int sandbox_unregister_node(const char* path);

/* Copies between the program's memory and a handler's buffer the way a
 * kernel driver does: an unmapped or unwritable user address gives -EFAULT
 * instead of a crash. Return 0 or -EFAULT. */
int sandbox_copy_from_user(void* dst, const void* user_src, size_t n);
int sandbox_copy_to_user(void* user_dst, const void* src, size_t n);

/* A clock for the program: when set, monotonic clock_gettime, nanosleep,
 * clock_nanosleep on the monotonic clock, sleep and usleep go here.
 * gettime fills *ts and returns 0; sleep waits until the clock reaches the
 * deadline (flags as clock_nanosleep: TIMER_ABSTIME or relative) and returns
 * 0 or a negated errno. */
struct sandbox_clock_ops {
    int (*gettime)(void* ctx, clockid_t clock, struct timespec* ts);
    int (*sleep)(void* ctx, clockid_t clock, int flags, const struct timespec* request,
                 struct timespec* remain);
};

/* Installs a clock, or with NULL returns to the real one. */
void sandbox_set_clock(const struct sandbox_clock_ops* ops, void* ctx);

/* The program's threads as a virtual clock needs to see them: it may move
 * time on only while every thread waits, so it must know when a thread is
 * born, when one ends and when one waits for another to end. While an
 * observer is set, the interposed pthread_create and pthread_join report:
 *   started       in the creating thread, before the new thread exists;
 *   start_failed  when that creation then failed;
 *   exiting       in a thread created while this observer was set, once its
 *                 start routine has returned or it called pthread_exit;
 *   join_begin    before pthread_join waits for target;
 *   join_end      after pthread_join returned.
 * create_error, when set, is asked first in the creating thread: a non-zero
 * error number makes that pthread_create fail with it before anything is
 * started or reported (fault injection).
 * No sandbox lock is held during the calls. A thread created under another
 * observer (or none) reports no exiting. Threads made by other means than
 * pthread_create are not seen. */
struct sandbox_thread_ops {
    void (*started)(void* ctx);
    void (*start_failed)(void* ctx);
    void (*exiting)(void* ctx, pthread_t self);
    void (*join_begin)(void* ctx, pthread_t target);
    void (*join_end)(void* ctx, pthread_t target);
    int (*create_error)(void* ctx);
};

/* Installs a thread observer, or with NULL removes it. */
void sandbox_set_thread_observer(const struct sandbox_thread_ops* ops, void* ctx);

/* Signals and the simulated blocking calls. The program's signal handlers
 * (installed with sigaction or signal) run inside a wrapper of the sandbox;
 * sigaction still reports the program's own handler and flags. Before the
 * handler runs, if the thread it runs in has registered a wake-up, the
 * wrapper sets its `interrupted` (handler installed without SA_RESTART
 * only) and then posts its semaphore; both are async-signal-safe. A
 * simulated driver's wait that also blocks on `sem` so learns that a
 * handler ran and, as a kernel's interruptible wait does, fails with EINTR
 * or (SA_RESTART) goes on waiting. `interrupted` is only ever set; read it
 * with __atomic_load_n from any thread. */
struct sandbox_wakeup {
    sem_t sem;
    int interrupted;
};

/* Registers w (initialised by the caller) as the calling thread's wake-up,
 * or with NULL none; returns the one registered before. */
struct sandbox_wakeup* sandbox_set_wakeup(struct sandbox_wakeup* w);

/* Non-zero while the calling thread is inside code that stands in for the
 * kernel or the handset: a node's handler, the clock hook, the thread
 * observer, a plugin's initialisation, or the sandbox's own bookkeeping of a
 * new thread. Lets a tool that watches the program (a counting allocator, a
 * sleep counter) tell the program's own calls from the simulation's, which
 * run in the same threads. */
int sandbox_in_callout(void);

/* Faults injected into a regular file below the root, named by its handset
 * path ("/sys/class/leds/red/brightness"), for code that uses open, write,
 * close and access; a device, disk or permission that misbehaves without a
 * real one.
 *   open_error    non-zero: open, openat, creat and fopen of the path fail
 *                 with this errno.
 *   access_error  non-zero: access, eaccess and faccessat of the path fail
 *                 with it (EACCES stands for a read-only file, which root
 *                 could otherwise write).
 *   write_error   non-zero: once write_after bytes went through one
 *                 descriptor, write() on it fails with this errno; the write
 *                 that crosses the mark is cut short there (a short write).
 *   write_after   see write_error (0: the first write fails).
 *   short_write   > 0: each write() transfers at most this many bytes and
 *                 returns that count.
 *   close_error   non-zero: close() of a descriptor opened on the path frees
 *                 the descriptor as usual, then fails with this errno (as
 *                 Linux reports a write error that surfaces at close: the
 *                 number is released either way).
 *   kill_at_write > 0: the n-th write() on one descriptor ends the process
 *                 with SIGKILL before it moves a byte (a crash or power cut
 *                 between two writes).
 * A descriptor takes the path's fault as it is when it is opened. Only writes
 * and closes the program makes with write() and close() are affected;
 * stdio's own writes and fclose are not.
 * A preloaded program reads SANDBOX_FILE_FAULTS at load time: entries
 * separated by ';', each "<path>:<key>=<value>[,<key>=<value>...]" with the
 * keys above; an error is a name (EIO, ENOSPC, EACCES, EROFS, EFBIG, EPERM,
 * ENOENT, EBUSY, EAGAIN, EINTR, ENXIO, ENODEV, EINVAL) or a number. A
 * malformed entry ends the program with status 125 and a message. */
struct sandbox_file_fault {
    int open_error;
    int access_error;
    int write_error;
    long write_after;
    long short_write;
    int close_error;
    long kill_at_write;
};

/* Sets the fault of one path (replacing an earlier one), or with NULL
 * removes it. Returns 0, -EINVAL (relative path, negative count),
 * -ENAMETOOLONG or -ENOSPC (too many paths). */
int sandbox_set_file_fault(const char* path, const struct sandbox_file_fault* fault);

/* Removes every path's fault; descriptors already open keep theirs. */
void sandbox_clear_file_faults(void);

/* The program's own calls through the interposed entry points, process-wide
 * since start or the last reset; calls made inside a call-out (by a
 * simulator) are not counted. open counts the open family, creat and the
 * fopen family; access counts access, eaccess, euidaccess and faccessat. */
struct sandbox_call_counts {
    unsigned long open, close, read, write, ioctl, access;
};
void sandbox_get_call_counts(struct sandbox_call_counts* out);
void sandbox_reset_call_counts(void);

#ifdef __cplusplus
}
#endif

#endif /* SANDBOX_SANDBOX_H */
