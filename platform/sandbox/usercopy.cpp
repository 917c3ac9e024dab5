// Copies between a program's memory and a simulated driver the way a kernel
// does: the kernel itself checks the user address (through a pipe), so a bad
// pointer turns into EFAULT rather than a crash in the simulator.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "sandbox/sandbox.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SANDBOX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define SANDBOX_ASAN 1
#endif
#endif

namespace {

std::mutex g_pipe_lock;
int g_pipe[2] = {-1, -1};

// Raw system calls: the sanitizers' interceptors would otherwise inspect (and
// trip over) the very addresses we want the kernel to judge.
long raw_write(int fd, const void* buf, std::size_t n) {
    return syscall(SYS_write, fd, buf, n);
}
long raw_read(int fd, void* buf, std::size_t n) {
    return syscall(SYS_read, fd, buf, n);
}

bool open_pipe() {
    if (g_pipe[0] >= 0) return true;
    return syscall(SYS_pipe2, g_pipe, O_CLOEXEC) == 0;
}

// Moves n bytes from src through the pipe into dst, chunk by chunk.
int kernel_copy(void* dst, const void* src, std::size_t n) {
    std::lock_guard<std::mutex> hold(g_pipe_lock);
    if (!open_pipe()) return -EFAULT;
    constexpr std::size_t kChunk = 4096;  // always fits in an empty pipe
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    while (n > 0) {
        const std::size_t k = n < kChunk ? n : kChunk;
        const long w = raw_write(g_pipe[1], s, k);
        if (w <= 0) return -EFAULT;
        const long r = raw_read(g_pipe[0], d, static_cast<std::size_t>(w));
        if (r != w) {
            // The destination was bad: empty the pipe before giving up.
            unsigned char sink[kChunk];
            long left = w - (r > 0 ? r : 0);
            while (left > 0) {
                const long got = raw_read(g_pipe[0], sink, static_cast<std::size_t>(left));
                if (got <= 0) break;
                left -= got;
            }
            return -EFAULT;
        }
        if (static_cast<std::size_t>(w) < k) return -EFAULT;  // source ended in a hole
        d += k;
        s += k;
        n -= k;
    }
    return 0;
}

// Under AddressSanitizer, a user buffer that is mapped but too small (a stack
// array shorter than the driver's transfer, a freed block) is still a bug in
// the program; touch the first bad byte so that ASan reports it there.
void check_instrumented(const void* user, std::size_t n) {
#ifdef SANDBOX_ASAN
    void* bad = __asan_region_is_poisoned(const_cast<void*>(user), n);
    if (bad != nullptr) {
        volatile const char* p = static_cast<volatile const char*>(bad);
        (void)*p;
    }
#else
    (void)user;
    (void)n;
#endif
}

}  // namespace

extern "C" int sandbox_copy_from_user(void* dst, const void* user_src, std::size_t n) {
    if (n == 0) return 0;
    const int rc = kernel_copy(dst, user_src, n);
    if (rc == 0) check_instrumented(user_src, n);
    return rc;
}

extern "C" int sandbox_copy_to_user(void* user_dst, const void* src, std::size_t n) {
    if (n == 0) return 0;
    const int rc = kernel_copy(user_dst, src, n);
    if (rc == 0) check_instrumented(user_dst, n);
    return rc;
}
