// A program with a known count of everything libcallcount counts:
//   subject MAIN_ALLOCS IOCTLS
// The main thread allocates MAIN_ALLOCS times and calls a node whose handler
// allocates three times per call IOCTLS times; a second thread allocates
// reads the monotonic clock, allocates seven times (four malloc, three
// new), sleeps four times for 1 ms and once for a little less, and reads the clock five times more.
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sandbox/sandbox.h"

namespace {

void* volatile g_sink;

void allocate_and_free(int n) {
    for (int i = 0; i < n; ++i) {
        g_sink = std::malloc(16 + static_cast<size_t>(i));
        std::free(g_sink);
    }
}

int handler_ioctl(void*, int, unsigned long, uintptr_t) {
    allocate_and_free(3);
    return 0;
}

const sandbox_node_ops kOps = {nullptr, nullptr, handler_ioctl, nullptr, nullptr};

void* worker(void*) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    allocate_and_free(4);
    for (int i = 0; i < 3; ++i) {
        int* p = new int(i);
        g_sink = p;
        delete p;
    }
    const timespec ms = {0, 1'000'000};
    for (int i = 0; i < 4; ++i) nanosleep(&ms, nullptr);
    const timespec short_one = {0, 999'999};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &short_one, nullptr);
    for (int i = 0; i < 5; ++i) clock_gettime(CLOCK_MONOTONIC, &ts);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int main_allocs = std::atoi(argv[1]);
    const int ioctls = std::atoi(argv[2]);
    if (sandbox_register_node("/dev/counted_dev", &kOps, nullptr) != 0) return 3;
    const int fd = open("/dev/counted_dev", O_RDWR);
    if (fd < 0) return 4;
    pthread_t t;
    if (pthread_create(&t, nullptr, worker, nullptr) != 0) return 5;
    pthread_join(t, nullptr);
    allocate_and_free(main_allocs);
    for (int i = 0; i < ioctls; ++i) ioctl(fd, 0x1234, 0);
    close(fd);
    return 0;
}
