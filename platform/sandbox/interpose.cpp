// The libc entry points that handset code uses, interposed. Each resolves its
// path through the sandbox and then calls the next definition (libc, or a
// sanitizer's interceptor in front of it) with the path inside the root.
//
// Built without _FILE_OFFSET_BITS/_TIME_BITS/_FORTIFY_SOURCE so that every
// name below is the symbol it looks like; the 64-bit variants are listed on
// their own.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "state.h"

using namespace sandbox;

extern "C" {
// What a fortified build calls instead of open and openat; not in the headers.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
}

namespace {

// The next definition of a libc function, looked up once. A plain atomic
// slot (no guard variable) so that lookups may nest inside dlsym itself.
template <typename F>
F* next_symbol(std::atomic<void*>& slot, const char* name) {
    void* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = dlsym(RTLD_NEXT, name);
        slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<F*>(p);
}

#define NEXT(name)                                         \
    ([]() {                                                \
        static std::atomic<void*> slot{nullptr};           \
        return next_symbol<decltype(::name)>(slot, #name); \
    }())

// Set by the constructor; see mkdir. A plain int read with the builtin, so
// that no out-of-line (instrumented) code runs to read it.
int g_loaded = 0;

// A path ready for the next definition.
struct Target {
    int kind = SANDBOX_UNTOUCHED;
    NodeRef node;
    const char* path = nullptr;  // what to pass on
    char buf[PATH_MAX];
};

// Resolves path into t. Returns false with errno set when the call must fail
// here: a name under /dev with nothing behind it, or a path too long.
bool target(const char* path, Target& t) {
    const int kind = resolve(path, t.buf, sizeof t.buf, &t.node);
    if (kind < 0) {
        errno = -kind;
        return false;
    }
    t.kind = kind;
    switch (kind) {
        case SANDBOX_REDIRECTED:
            t.path = t.buf;
            return true;
        case SANDBOX_NODE:
            t.path = "/dev/null";
            return true;  // what stat and access see
        case SANDBOX_MISSING:
            errno = ENOENT;
            return false;
        default:
            t.path = path;
            return true;
    }
}

bool wants_mode(int flags) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
    return (flags & O_CREAT) != 0;
}

// Opens a registered node: a descriptor on /dev/null stands for it, so the
// number is real, and the node's handlers serve it. It is an O_PATH
// descriptor, which the kernel refuses to read, write or ioctl: whatever does
// not go through the handlers (stdio's or the log library's own writes, when
// the node took number 1 or 2) fails with EBADF instead of vanishing.
int open_node(const NodeRef& node, int flags) {
    auto real_open = NEXT(open);
    if (real_open == nullptr) return errno = ENOSYS, -1;
    const int fd = real_open("/dev/null", O_PATH | (flags & O_CLOEXEC));
    if (fd < 0) return -1;
    if (!attach_fd(fd, node)) {
        NEXT(close)(fd);
        errno = EMFILE;
        return -1;
    }
    if (node.ops->open != nullptr) {
        const int rc = [&] {
            CallOut inside;
            return node.ops->open(node.ctx, fd, flags);
        }();
        if (rc < 0) {
            NodeRef ignored;
            detach_fd(fd, &ignored);
            NEXT(close)(fd);
            errno = -rc;
            return -1;
        }
    }
    return fd;
}

template <typename OpenFn>
int open_common(const char* path, int flags, mode_t mode, OpenFn&& call) {
    count_call(CallKind::kOpen);
    Target t;
    if (!target(path, t)) return -1;
    if (t.kind == SANDBOX_NODE) return open_node(t.node, flags);
    sandbox_file_fault fault{};
    const bool faulted = t.kind == SANDBOX_REDIRECTED && file_fault_of_path(path, &fault);
    if (faulted && fault.open_error != 0) return errno = fault.open_error, -1;
    const int fd = call(t.path, flags, mode);
    if (fd >= 0) {
        // The number may have been closed behind our back (by stdio, say).
        detach_fault_fd(fd);
        if (faulted) attach_fault_fd(fd, fault);
    }
    return fd;
}

// The fopen family: an injected open failure, else the path to open.
bool stream_target(const char* path, Target& t) {
    count_call(CallKind::kOpen);
    if (!target(path, t)) return false;
    sandbox_file_fault fault{};
    if (t.kind == SANDBOX_REDIRECTED && file_fault_of_path(path, &fault) && fault.open_error != 0) {
        errno = fault.open_error;
        return false;
    }
    return true;
}

// The access family: an injected failure, else the real answer.
template <typename Fn>
int access_common(const char* path, Fn&& call) {
    count_call(CallKind::kAccess);
    Target t;
    if (!target(path, t)) return -1;
    sandbox_file_fault fault{};
    if (t.kind == SANDBOX_REDIRECTED && file_fault_of_path(path, &fault) &&
        fault.access_error != 0) {
        errno = fault.access_error;
        return -1;
    }
    return call(t.path);
}

int node_result(long rc) {
    if (rc < 0) {
        errno = static_cast<int>(-rc);
        return -1;
    }
    return static_cast<int>(rc);
}

template <typename Fn, typename... Args>
auto with_path(const char* path, Fn* fn, Args... args) -> decltype(fn(path, args...)) {
    Target t;
    if (!target(path, t)) return -1;
    if (fn == nullptr) return errno = ENOSYS, -1;
    return fn(t.path, args...);
}

template <typename Fn, typename... Args>
auto with_dir_path(int dirfd, const char* path, Fn* fn, Args... args)
    -> decltype(fn(dirfd, path, args...)) {
    Target t;
    if (!target(path, t)) return -1;
    if (fn == nullptr) return errno = ENOSYS, -1;
    return fn(dirfd, t.path, args...);
}

// Paths that the call creates or removes must not be nodes.
bool writable_target(const char* path, Target& t) {
    if (!target(path, t)) return false;
    if (t.kind == SANDBOX_NODE) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Streams on nodes are not served: a node speaks ioctl, read and write.
FILE* refuse_node_stream() {
    errno = EOPNOTSUPP;
    return nullptr;
}

// mkstemp family: the template is the caller's buffer, so run the real call
// on a redirected copy and hand the chosen name back.
template <typename Fn, typename... Args>
int with_template(char* tmpl, int suffix_len, Fn* fn, Args... args) {
    Target t;
    if (!writable_target(tmpl, t)) return -1;
    if (fn == nullptr) return errno = ENOSYS, -1;
    if (t.kind != SANDBOX_REDIRECTED) return fn(tmpl, args...);
    const int fd = fn(t.buf, args...);
    if (fd >= 0) {
        // The six random characters sit just before the suffix in both.
        const std::size_t in_len = std::strlen(tmpl);
        const std::size_t out_len = std::strlen(t.buf);
        const std::size_t tail = static_cast<std::size_t>(suffix_len) + 6;
        if (in_len >= tail && out_len >= tail) {
            std::memcpy(tmpl + in_len - tail, t.buf + out_len - tail, 6);
        }
    }
    return fd;
}

}  // namespace

extern "C" {

// ---- open family ----------------------------------------------------------

#define MODE_ARG(flags)                                   \
    mode_t mode = 0;                                      \
    if (wants_mode(flags)) {                              \
        va_list ap;                                       \
        va_start(ap, flags);                              \
        mode = static_cast<mode_t>(va_arg(ap, unsigned)); \
        va_end(ap);                                       \
    }

int open(const char* path, int flags, ...) {
    MODE_ARG(flags);
    return open_common(path, flags, mode,
                       [](const char* p, int f, mode_t m) { return NEXT(open)(p, f, m); });
}

int open64(const char* path, int flags, ...) {
    MODE_ARG(flags);
    return open_common(path, flags, mode,
                       [](const char* p, int f, mode_t m) { return NEXT(open64)(p, f, m); });
}

int openat(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags);
    return open_common(path, flags, mode, [dirfd](const char* p, int f, mode_t m) {
        return NEXT(openat)(dirfd, p, f, m);
    });
}

int openat64(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags);
    return open_common(path, flags, mode, [dirfd](const char* p, int f, mode_t m) {
        return NEXT(openat64)(dirfd, p, f, m);
    });
}

int __open_2(const char* path, int flags) {
    return open(path, flags);
}
int __open64_2(const char* path, int flags) {
    return open64(path, flags);
}
int __openat_2(int dirfd, const char* path, int flags) {
    return openat(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char* path, int flags) {
    return openat64(dirfd, path, flags);
}

int creat(const char* path, mode_t mode) {
    return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
    return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

FILE* fopen(const char* path, const char* mode) {
    Target t;
    if (!stream_target(path, t)) return nullptr;
    if (t.kind == SANDBOX_NODE) return refuse_node_stream();
    return NEXT(fopen)(t.path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    Target t;
    if (!stream_target(path, t)) return nullptr;
    if (t.kind == SANDBOX_NODE) return refuse_node_stream();
    return NEXT(fopen64)(t.path, mode);
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
    if (path == nullptr) return NEXT(freopen)(path, mode, stream);
    Target t;
    if (!stream_target(path, t)) return nullptr;
    if (t.kind == SANDBOX_NODE) return refuse_node_stream();
    return NEXT(freopen)(t.path, mode, stream);
}

FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    if (path == nullptr) return NEXT(freopen64)(path, mode, stream);
    Target t;
    if (!stream_target(path, t)) return nullptr;
    if (t.kind == SANDBOX_NODE) return refuse_node_stream();
    return NEXT(freopen64)(t.path, mode, stream);
}

DIR* opendir(const char* path) {
    Target t;
    if (!target(path, t)) return nullptr;
    if (t.kind == SANDBOX_NODE) return errno = ENOTDIR, nullptr;
    return NEXT(opendir)(t.path);
}

// ---- access and stat ----------------------------------------------------

int access(const char* path, int how) {
    return access_common(path, [how](const char* p) { return NEXT(access)(p, how); });
}
int eaccess(const char* path, int how) {
    return access_common(path, [how](const char* p) { return NEXT(eaccess)(p, how); });
}
int euidaccess(const char* path, int how) {
    return access_common(path, [how](const char* p) { return NEXT(euidaccess)(p, how); });
}
int faccessat(int dirfd, const char* path, int how, int flags) {
    return access_common(path,
                         [=](const char* p) { return NEXT(faccessat)(dirfd, p, how, flags); });
}

int stat(const char* path, struct stat* st) {
    return with_path(path, NEXT(stat), st);
}
int lstat(const char* path, struct stat* st) {
    return with_path(path, NEXT(lstat), st);
}
int stat64(const char* path, struct stat64* st) {
    return with_path(path, NEXT(stat64), st);
}
int lstat64(const char* path, struct stat64* st) {
    return with_path(path, NEXT(lstat64), st);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    return with_dir_path(dirfd, path, NEXT(fstatat), st, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    return with_dir_path(dirfd, path, NEXT(fstatat64), st, flags);
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
    return with_dir_path(dirfd, path, NEXT(statx), flags, mask, st);
}
ssize_t readlink(const char* path, char* buf, size_t size) {
    Target t;
    if (!target(path, t)) return -1;
    return NEXT(readlink)(t.path, buf, size);
}

// ---- creating, renaming and removing --------------------------------------

#define WRITABLE_OR_FAIL(path, t) \
    Target t;                     \
    if (!writable_target(path, t)) return -1

// A sanitizer's start-up (ASan creating the folder of its log_path) calls
// mkdir before this library's constructor ran and before the sanitizer can
// serve instrumented code: until the sandbox is loaded the call goes straight
// to the kernel from an uninstrumented frame (there is no root to apply yet).
__attribute__((noinline)) int sandboxed_mkdir(const char* path, mode_t mode) {
    WRITABLE_OR_FAIL(path, t);
    return NEXT(mkdir)(t.path, mode);
}
__attribute__((no_sanitize("address", "undefined"))) int mkdir(const char* path, mode_t mode) {
    if (__atomic_load_n(&g_loaded, __ATOMIC_ACQUIRE) == 0) {
        return static_cast<int>(syscall(SYS_mkdirat, AT_FDCWD, path, mode));
    }
    return sandboxed_mkdir(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    WRITABLE_OR_FAIL(path, t);
    return NEXT(mkdirat)(dirfd, t.path, mode);
}
int rmdir(const char* path) {
    WRITABLE_OR_FAIL(path, t);
    return NEXT(rmdir)(t.path);
}
int unlink(const char* path) {
    WRITABLE_OR_FAIL(path, t);
    return NEXT(unlink)(t.path);
}
int unlinkat(int dirfd, const char* path, int flags) {
    WRITABLE_OR_FAIL(path, t);
    return NEXT(unlinkat)(dirfd, t.path, flags);
}
int remove(const char* path) {
    WRITABLE_OR_FAIL(path, t);
    return NEXT(remove)(t.path);
}
int rename(const char* from, const char* to) {
    WRITABLE_OR_FAIL(from, a);
    WRITABLE_OR_FAIL(to, b);
    return NEXT(rename)(a.path, b.path);
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
    WRITABLE_OR_FAIL(from, a);
    WRITABLE_OR_FAIL(to, b);
    return NEXT(renameat)(fromfd, a.path, tofd, b.path);
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
    WRITABLE_OR_FAIL(from, a);
    WRITABLE_OR_FAIL(to, b);
    return NEXT(renameat2)(fromfd, a.path, tofd, b.path, flags);
}
int truncate(const char* path, off_t length) {
    WRITABLE_OR_FAIL(path, t);
    return NEXT(truncate)(t.path, length);
}
int truncate64(const char* path, off64_t length) {
    WRITABLE_OR_FAIL(path, t);
    return NEXT(truncate64)(t.path, length);
}
int chmod(const char* path, mode_t mode) {
    WRITABLE_OR_FAIL(path, t);
    return NEXT(chmod)(t.path, mode);
}

int mkstemp(char* tmpl) {
    return with_template(tmpl, 0, NEXT(mkstemp));
}
int mkstemp64(char* tmpl) {
    return with_template(tmpl, 0, NEXT(mkstemp64));
}
int mkostemp(char* tmpl, int flags) {
    return with_template(tmpl, 0, NEXT(mkostemp), flags);
}
int mkostemp64(char* tmpl, int flags) {
    return with_template(tmpl, 0, NEXT(mkostemp64), flags);
}
int mkstemps(char* tmpl, int suffix) {
    return with_template(tmpl, suffix, NEXT(mkstemps), suffix);
}
int mkstemps64(char* tmpl, int suffix) {
    return with_template(tmpl, suffix, NEXT(mkstemps64), suffix);
}

// ---- descriptors on nodes ------------------------------------------------

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    // A kernel checks the descriptor before it looks at the request; qemu's
    // user-mode emulation rejects requests it does not know first (ENOSYS).
    if (fd < 0) return errno = EBADF, -1;
    count_call(CallKind::kIoctl);
    NodeRef node;
    if (!node_of_fd(fd, &node)) return NEXT(ioctl)(fd, request, arg);
    if (node.ops->ioctl == nullptr) return errno = ENOTTY, -1;
    CallOut inside;
    return node_result(node.ops->ioctl(node.ctx, fd, request, reinterpret_cast<uintptr_t>(arg)));
}

ssize_t read(int fd, void* buf, size_t count) {
    count_call(CallKind::kRead);
    NodeRef node;
    if (!node_of_fd(fd, &node)) return NEXT(read)(fd, buf, count);
    if (node.ops->read == nullptr) return errno = EINVAL, -1;
    CallOut inside;
    const ssize_t rc = node.ops->read(node.ctx, fd, buf, count);
    if (rc < 0) return errno = static_cast<int>(-rc), -1;
    return rc;
}

ssize_t write(int fd, const void* buf, size_t count) {
    count_call(CallKind::kWrite);
    NodeRef node;
    if (!node_of_fd(fd, &node)) {
        std::size_t allowed = count;
        int error = 0;
        if (faulted_write(fd, count, &allowed, &error) && error != 0) return errno = error, -1;
        return NEXT(write)(fd, buf, allowed);
    }
    if (node.ops->write == nullptr) return errno = EINVAL, -1;
    CallOut inside;
    const ssize_t rc = node.ops->write(node.ctx, fd, buf, count);
    if (rc < 0) return errno = static_cast<int>(-rc), -1;
    return rc;
}

int close(int fd) {
    count_call(CallKind::kClose);
    if (const int injected = detach_fault_fd(fd); injected != 0) {
        NEXT(close)(fd);
        return errno = injected, -1;
    }
    NodeRef node;
    if (detach_fd(fd, &node) && node.ops->close != nullptr) {
        const int rc = [&] {
            CallOut inside;
            return node.ops->close(node.ctx, fd);
        }();
        const int closed = NEXT(close)(fd);
        if (rc < 0) return errno = -rc, -1;
        return closed;
    }
    return NEXT(close)(fd);
}

// ---- time ---------------------------------------------------------------

namespace {
bool is_monotonic(clockid_t clock) {
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
           clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME;
}
}  // namespace

int clock_gettime(clockid_t clock, struct timespec* ts) {
    const sandbox_clock_ops* ops;
    void* ctx;
    if (is_monotonic(clock) && clock_hook(&ops, &ctx)) {
        CallOut inside;
        return node_result(ops->gettime(ctx, clock, ts));
    }
    return NEXT(clock_gettime)(clock, ts);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request,
                    struct timespec* remain) {
    const sandbox_clock_ops* ops;
    void* ctx;
    if (is_monotonic(clock) && clock_hook(&ops, &ctx)) {
        CallOut inside;
        return -ops->sleep(ctx, clock, flags, request, remain);  // an error number, not errno
    }
    return NEXT(clock_nanosleep)(clock, flags, request, remain);
}

int nanosleep(const struct timespec* request, struct timespec* remain) {
    const sandbox_clock_ops* ops;
    void* ctx;
    if (clock_hook(&ops, &ctx)) {
        CallOut inside;
        return node_result(ops->sleep(ctx, CLOCK_MONOTONIC, 0, request, remain));
    }
    return NEXT(nanosleep)(request, remain);
}

unsigned int sleep(unsigned int seconds) {
    const sandbox_clock_ops* ops;
    void* ctx;
    if (clock_hook(&ops, &ctx)) {
        const struct timespec request = {static_cast<time_t>(seconds), 0};
        CallOut inside;
        ops->sleep(ctx, CLOCK_MONOTONIC, 0, &request, nullptr);
        return 0;
    }
    return NEXT(sleep)(seconds);
}

int usleep(useconds_t usec) {
    const sandbox_clock_ops* ops;
    void* ctx;
    if (clock_hook(&ops, &ctx)) {
        const struct timespec request = {static_cast<time_t>(usec / 1000000),
                                         static_cast<long>(usec % 1000000) * 1000};
        CallOut inside;
        return node_result(ops->sleep(ctx, CLOCK_MONOTONIC, 0, &request, nullptr));
    }
    return NEXT(usleep)(usec);
}

}  // extern "C"

// ---- threads, for a virtual clock ----------------------------------------

namespace {

// What a thread started under an observer carries into its trampoline.
struct StartArgs {
    void* (*routine)(void*);
    void* arg;
    ThreadObserver observer;
};

// Reports the thread's end to the observer that saw it start, if that one is
// still installed; runs also when the thread leaves through pthread_exit or
// cancellation, which unwind the stack.
struct ExitReport {
    ThreadObserver seen;
    ~ExitReport() {
        ThreadObserver now;
        if (thread_observer(&now) && now.generation == seen.generation) {
            CallOut inside;
            now.ops->exiting(now.ctx, pthread_self());
        }
    }
};

void* observed_start(void* p) {
    StartArgs args = *static_cast<StartArgs*>(p);
    {
        CallOut inside;
        std::free(p);
    }
    ExitReport report{args.observer};
    return args.routine(args.arg);
}

bool same_observer(const ThreadObserver& seen) {
    ThreadObserver now;
    return thread_observer(&now) && now.generation == seen.generation;
}

}  // namespace

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                   void* arg) {
    auto real = NEXT(pthread_create);
    if (real == nullptr) return ENOSYS;
    ThreadObserver observer;
    if (!thread_observer(&observer)) return real(thread, attr, routine, arg);
    StartArgs* args;
    {
        CallOut inside;
        if (observer.ops->create_error != nullptr) {
            if (const int e = observer.ops->create_error(observer.ctx)) return e;
        }
        args = static_cast<StartArgs*>(std::malloc(sizeof(StartArgs)));
        if (args == nullptr) return EAGAIN;
        *args = {routine, arg, observer};
        observer.ops->started(observer.ctx);
    }
    const int rc = real(thread, attr, observed_start, args);
    if (rc != 0) {
        CallOut inside;
        std::free(args);
        if (same_observer(observer)) observer.ops->start_failed(observer.ctx);
    }
    return rc;
}

int pthread_join(pthread_t thread, void** result) {
    auto real = NEXT(pthread_join);
    if (real == nullptr) return ENOSYS;
    ThreadObserver observer;
    const bool observed = thread_observer(&observer);
    if (observed) {
        CallOut inside;
        observer.ops->join_begin(observer.ctx, thread);
    }
    const int rc = real(thread, result);
    if (observed && same_observer(observer)) {
        CallOut inside;
        observer.ops->join_end(observer.ctx, thread);
    }
    return rc;
}

}  // extern "C"

namespace {
// Runs when the library is loaded, linked or preloaded.
__attribute__((constructor)) void sandbox_load() {
    __atomic_store_n(&g_loaded, 1, __ATOMIC_RELEASE);
    CallOut inside;  // plugins set up their simulations here
    init_from_environment();
}
}  // namespace
