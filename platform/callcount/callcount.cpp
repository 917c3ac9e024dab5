// libcallcount: preloaded in front of the sandbox, counts per thread what a
// program does itself, as opposed to what the simulation behind the sandbox
// does in the same threads:
//   - heap allocations: malloc, calloc, realloc, memalign, posix_memalign,
//     aligned_alloc, valloc, pvalloc and the operator new family;
//   - sleeps: nanosleep and clock_nanosleep calls, and apart those asking
//     for less than 1 ms;
//   - monotonic clock reads, with the first and last time read;
//   - the allocations a thread makes after its first monotonic clock read
//     (a loop paced by the clock reads it first; what a thread's start-up
//     allocates, a sanitizer's runtime included, comes before).
// A call made while the sandbox reports a call-out (a node's handler, the
// clock hook, the thread observer, a plugin's set-up) is counted apart, as
// the simulation's. At exit it writes one line per thread, in the order the
// threads were first seen, plus the process's CPU time, to the file named by
// CALLCOUNT_REPORT (standard error without it); include/callcount/report.h
// reads it.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

extern "C" int sandbox_in_callout(void) __attribute__((weak));

namespace {

constexpr int kSlots = 64;

struct Slot {
    std::atomic<long> tid{0};
    std::atomic<uint64_t> allocs{0};             // the program's own
    std::atomic<uint64_t> allocs_after_read{0};  // of those, after the thread's first clock read
    std::atomic<uint64_t> callout_allocs{0};     // inside the sandbox's call-outs
    std::atomic<uint64_t> sleeps{0};
    std::atomic<uint64_t> short_sleeps{0};  // relative, asked for less than 1 ms
    std::atomic<uint64_t> clock_reads{0};
    std::atomic<int64_t> first_ns{-1};
    std::atomic<int64_t> last_ns{-1};
    std::atomic<int64_t> cpu_ns{-1};  // at the thread's end
};

Slot g_slots[kSlots];
std::atomic<int> g_used{0};
std::atomic<uint64_t> g_lost{0};  // events of threads beyond the table
pthread_key_t g_key;
std::atomic<bool> g_key_made{false};

// Static TLS only: nothing here may allocate.
__attribute__((tls_model("initial-exec"))) thread_local int t_slot = -1;
__attribute__((tls_model("initial-exec"))) thread_local int t_busy = 0;       // inside this library
__attribute__((tls_model("initial-exec"))) thread_local int t_resolving = 0;  // inside dlsym

// A bump area for allocations made while the real allocator is being looked
// up (dlsym itself may allocate); never freed.
alignas(16) char g_boot[32768];
std::atomic<size_t> g_boot_used{0};

void* boot_alloc(size_t n) {
    n = (n + 15) & ~size_t{15};
    const size_t at = g_boot_used.fetch_add(n);
    return at + n <= sizeof g_boot ? g_boot + at : nullptr;
}
bool is_boot(const void* p) {
    return p >= static_cast<const void*>(g_boot) &&
           p < static_cast<const void*>(g_boot + sizeof g_boot);
}

// Looks the next definition up once; allocations dlsym makes meanwhile go to
// the bump area.
void* next(std::atomic<void*>& slot, const char* name) {
    void* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
        if (t_resolving != 0) return nullptr;
        ++t_busy;
        ++t_resolving;
        p = dlsym(RTLD_NEXT, name);
        --t_resolving;
        --t_busy;
        slot.store(p, std::memory_order_release);
    }
    return p;
}
#define NEXT(type, name)                                 \
    ([]() {                                              \
        static std::atomic<void*> slot{nullptr};         \
        return reinterpret_cast<type>(next(slot, name)); \
    }())

int64_t ns_of(const timespec& ts) {
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

using GetTime = int (*)(clockid_t, timespec*);

void at_thread_end(void*) {
    if (t_slot < 0) return;
    timespec ts;
    if (NEXT(GetTime, "clock_gettime")(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) {
        g_slots[t_slot].cpu_ns.store(ns_of(ts));
    }
}

Slot* my_slot() {
    if (t_slot < 0) {
        const int i = g_used.fetch_add(1);
        if (i >= kSlots) {
            g_used.store(kSlots);
            return nullptr;
        }
        t_slot = i;
        g_slots[i].tid.store(static_cast<long>(syscall(SYS_gettid)));
        if (g_key_made.load()) pthread_setspecific(g_key, &g_slots[i]);
    }
    return &g_slots[t_slot];
}

bool program_call() {
    return sandbox_in_callout == nullptr || sandbox_in_callout() == 0;
}

// One allocation request from outside this library.
void count_alloc() {
    if (t_busy != 0) return;
    ++t_busy;
    if (Slot* s = my_slot()) {
        if (program_call()) {
            s->allocs.fetch_add(1, std::memory_order_relaxed);
            if (s->clock_reads.load(std::memory_order_relaxed) > 0) {
                s->allocs_after_read.fetch_add(1, std::memory_order_relaxed);
            }
        } else {
            s->callout_allocs.fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        g_lost.fetch_add(1);
    }
    --t_busy;
}

// Tells whether a call should be counted, and marks the library busy so that
// what the next definition does inside is not counted again.
struct Counted {
    bool counted;
    Counted() : counted(t_busy == 0 && program_call()) { ++t_busy; }
    ~Counted() { --t_busy; }
};

void report() {
    ++t_busy;
    at_thread_end(nullptr);  // the thread that exits the program
    int fd = 2;
    bool own = false;
    if (const char* path = getenv("CALLCOUNT_REPORT")) {
        const int f = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (f >= 0) {
            fd = f;
            own = true;
        }
    }
    char line[256];
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    int n = snprintf(
        line, sizeof line,
        "process pid=%ld cpu_ns=%lld user_ns=%lld sys_ns=%lld nvcsw=%ld nivcsw=%ld lost=%llu\n",
        static_cast<long>(getpid()),
        static_cast<long long>(ru.ru_utime.tv_sec * 1'000'000'000LL + ru.ru_utime.tv_usec * 1000LL +
                               ru.ru_stime.tv_sec * 1'000'000'000LL + ru.ru_stime.tv_usec * 1000LL),
        static_cast<long long>(ru.ru_utime.tv_sec * 1'000'000'000LL + ru.ru_utime.tv_usec * 1000LL),
        static_cast<long long>(ru.ru_stime.tv_sec * 1'000'000'000LL + ru.ru_stime.tv_usec * 1000LL),
        ru.ru_nvcsw, ru.ru_nivcsw, static_cast<unsigned long long>(g_lost.load()));
    if (n > 0) (void)!write(fd, line, static_cast<size_t>(n));
    const int used = g_used.load() < kSlots ? g_used.load() : kSlots;
    for (int i = 0; i < used; ++i) {
        const Slot& s = g_slots[i];
        n = snprintf(
            line, sizeof line,
            "thread %d tid=%ld main=%d allocs=%llu allocs_after_read=%llu callout_allocs=%llu "
            "sleeps=%llu short_sleeps=%llu clock_reads=%llu first_ns=%lld last_ns=%lld "
            "cpu_ns=%lld\n",
            i, s.tid.load(), s.tid.load() == static_cast<long>(getpid()) ? 1 : 0,
            static_cast<unsigned long long>(s.allocs.load()),
            static_cast<unsigned long long>(s.allocs_after_read.load()),
            static_cast<unsigned long long>(s.callout_allocs.load()),
            static_cast<unsigned long long>(s.sleeps.load()),
            static_cast<unsigned long long>(s.short_sleeps.load()),
            static_cast<unsigned long long>(s.clock_reads.load()),
            static_cast<long long>(s.first_ns.load()), static_cast<long long>(s.last_ns.load()),
            static_cast<long long>(s.cpu_ns.load()));
        if (n > 0) (void)!write(fd, line, static_cast<size_t>(n));
    }
    if (own) close(fd);
    --t_busy;
}

__attribute__((constructor)) void callcount_load() {
    ++t_busy;
    if (pthread_key_create(&g_key, at_thread_end) == 0) {
        g_key_made.store(true);
        if (t_slot >= 0) pthread_setspecific(g_key, &g_slots[t_slot]);
    }
    --t_busy;
}
__attribute__((destructor)) void callcount_unload() {
    report();
}

#if __SIZEOF_SIZE_T__ == 8
#define SZ "m"
#else
#define SZ "j"
#endif

}  // namespace

extern "C" {

void* malloc(size_t n) {
    auto real = NEXT(void* (*)(size_t), "malloc");
    if (real == nullptr) return boot_alloc(n);
    count_alloc();
    return real(n);
}

void* calloc(size_t count, size_t n) {
    if (t_resolving != 0) return boot_alloc(count * n);  // zero already: never reused
    auto real = NEXT(void* (*)(size_t, size_t), "calloc");
    if (real == nullptr) return boot_alloc(count * n);
    count_alloc();
    return real(count, n);
}

void free(void* p) {
    if (p == nullptr || is_boot(p)) return;
    // Unknown only while dlsym, looking up another name, frees its own
    // buffer: that one is left.
    if (auto real = NEXT(void (*)(void*), "free")) real(p);
}

void* realloc(void* p, size_t n) {
    if (is_boot(p)) {
        void* q = malloc(n);
        const size_t left = static_cast<size_t>(g_boot + sizeof g_boot - static_cast<char*>(p));
        if (q != nullptr) memcpy(q, p, n < left ? n : left);
        return q;
    }
    count_alloc();
    return NEXT(void* (*)(void*, size_t), "realloc")(p, n);
}

void* memalign(size_t align, size_t n) {
    count_alloc();
    return NEXT(void* (*)(size_t, size_t), "memalign")(align, n);
}

void* aligned_alloc(size_t align, size_t n) {
    count_alloc();
    return NEXT(void* (*)(size_t, size_t), "aligned_alloc")(align, n);
}

int posix_memalign(void** out, size_t align, size_t n) {
    count_alloc();
    return NEXT(int (*)(void**, size_t, size_t), "posix_memalign")(out, align, n);
}

void* valloc(size_t n) {
    count_alloc();
    return NEXT(void* (*)(size_t), "valloc")(n);
}

void* pvalloc(size_t n) {
    count_alloc();
    return NEXT(void* (*)(size_t), "pvalloc")(n);
}

int nanosleep(const timespec* request, timespec* remain) {
    Counted c;
    if (c.counted) {
        if (Slot* s = my_slot()) {
            s->sleeps.fetch_add(1, std::memory_order_relaxed);
            if (request != nullptr && request->tv_sec == 0 && request->tv_nsec < 1'000'000) {
                s->short_sleeps.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    return NEXT(int (*)(const timespec*, timespec*), "nanosleep")(request, remain);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) {
    Counted c;
    if (c.counted) {
        if (Slot* s = my_slot()) {
            s->sleeps.fetch_add(1, std::memory_order_relaxed);
            if ((flags & TIMER_ABSTIME) == 0 && request != nullptr && request->tv_sec == 0 &&
                request->tv_nsec < 1'000'000) {
                s->short_sleeps.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    return NEXT(int (*)(clockid_t, int, const timespec*, timespec*), "clock_nanosleep")(
        clock, flags, request, remain);
}

int clock_gettime(clockid_t clock, timespec* ts) {
    Counted c;
    const int rc = NEXT(GetTime, "clock_gettime")(clock, ts);
    if (c.counted && rc == 0 && clock == CLOCK_MONOTONIC) {
        if (Slot* s = my_slot()) {
            s->clock_reads.fetch_add(1, std::memory_order_relaxed);
            int64_t unset = -1;
            s->first_ns.compare_exchange_strong(unset, ns_of(*ts));
            s->last_ns.store(ns_of(*ts), std::memory_order_relaxed);
        }
    }
    return rc;
}

}  // extern "C"

// The operator new family: a sanitizer's runtime serves these without going
// through malloc, so they are counted here and passed on.
namespace {
template <typename F, typename... A>
void* pass_new(std::atomic<void*>& slot, const char* name, A... a) {
    count_alloc();
    ++t_busy;  // a plain C++ runtime calls malloc inside: count once
    void* p = reinterpret_cast<F>(next(slot, name))(a...);
    --t_busy;
    return p;
}
std::atomic<void*> s_new, s_new_arr, s_new_nt, s_new_arr_nt, s_new_al, s_new_arr_al;
}  // namespace

void* operator new(std::size_t n) {
    return pass_new<void* (*)(std::size_t)>(s_new, "_Znw" SZ, n);
}
void* operator new[](std::size_t n) {
    return pass_new<void* (*)(std::size_t)>(s_new_arr, "_Zna" SZ, n);
}
void* operator new(std::size_t n, const std::nothrow_t& t) noexcept {
    return pass_new<void* (*)(std::size_t, const std::nothrow_t&), std::size_t,
                    const std::nothrow_t&>(s_new_nt, "_Znw" SZ "RKSt9nothrow_t", n, t);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return pass_new<void* (*)(std::size_t, const std::nothrow_t&), std::size_t,
                    const std::nothrow_t&>(s_new_arr_nt, "_Zna" SZ "RKSt9nothrow_t", n, t);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return pass_new<void* (*)(std::size_t, std::align_val_t)>(s_new_al, "_Znw" SZ "St11align_val_t",
                                                              n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return pass_new<void* (*)(std::size_t, std::align_val_t)>(s_new_arr_al,
                                                              "_Zna" SZ "St11align_val_t", n, a);
}
