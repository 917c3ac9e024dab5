#include "thresholds.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "contract.h"

namespace proxcal {
namespace {

// The whole of buf, through short writes; false when a write fails.
bool write_all(int fd, const char* buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = write(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int format_threshold_line(const Thresholds& t, char (&buf)[kLineSize]) {
    if ((t.g == 32 || t.g == 96) && t.p >= 1 && t.p <= 29) {
        return snprintf(buf, sizeof buf, "H%dP%dG%d", t.h, t.p, t.g);
    }
    uint16_t low = static_cast<uint16_t>(t.p * 256 + t.g);
    if (low > t.h) low = static_cast<uint16_t>((4 * t.h) / 5);
    return snprintf(buf, sizeof buf, "H%dL%d", t.h, low);
}

// A partial line would start with the threshold mark and so stop every later
// run before it calibrates. The line is therefore written whole to a
// temporary file of its own and only then renamed over the threshold file:
// a kill at any moment leaves the old file or the new one, never a part.
int proxcal_save_threshold(const Thresholds& t) {
    char line[kLineSize];
    const int len = format_threshold_line(t, line);
    // What is at the temporary name (a stale file, a link planted there) is
    // removed, never written through.
    if (unlink(kThresholdTemporary) != 0 && errno != ENOENT) {
        puts(kSaveFail);
        return -1;
    }
    const int fd = open(kThresholdTemporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kThresholdFileMode);
    if (fd < 0) {
        puts(kSaveFail);
        return -1;
    }
    bool whole = write_all(fd, line, static_cast<size_t>(len)) && fsync(fd) == 0;
    // The descriptor is released even when close fails; its failure means
    // the data may not have reached the file.
    if (close(fd) != 0 && errno != EINTR) whole = false;
    if (!whole || rename(kThresholdTemporary, kThresholdPath) != 0) {
        unlink(kThresholdTemporary);
        puts(kSaveFail);
        return -1;
    }
    puts(kSaveSuccess);
    return 0;
}

}  // namespace proxcal
