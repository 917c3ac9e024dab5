// A plain program that knows nothing of the sandbox: it uses handset paths
// and a device node the way production code does and prints what it sees.
// The preload test runs it with the sandbox in LD_PRELOAD.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fake_node.h"

int main() {
    char line[128] = "";
    FILE* in = std::fopen("/data/in.txt", "r");
    if (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
        std::printf("read: %s", line);
    } else {
        std::printf("read failed: %s\n", std::strerror(errno));
    }
    if (in != nullptr) std::fclose(in);

    const int fd = open("/dev/probe_dev", O_RDWR);
    if (fd < 0) {
        std::printf("open failed: %s\n", std::strerror(errno));
    } else {
        std::printf("ioctl: %d\n", ioctl(fd, fake::kValue, 9));
        unsigned char got[8] = {};
        const int rc = ioctl(fd, fake::kRead8, got);
        std::printf("ioctl read: %d %d %d\n", rc, got[0], got[7]);
        close(fd);
    }
    if (open("/dev/other_dev", O_RDWR) < 0) std::printf("other: %s\n", std::strerror(errno));

    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const timespec pause = {90, 0};  // instant on the virtual clock
    nanosleep(&pause, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    std::printf("clock: %ld -> %ld\n", static_cast<long>(t0.tv_sec), static_cast<long>(t1.tv_sec));

    FILE* out = std::fopen("/data/out.txt", "w");
    if (out == nullptr || std::fputs("written by probe\n", out) < 0 || std::fclose(out) != 0) {
        std::printf("write failed: %s\n", std::strerror(errno));
    }
    return 0;
}
