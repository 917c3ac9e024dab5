#include "proxcal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "contract.h"
#include "nv_read.h"
#include "qmi_link.h"
#include "thresholds.h"

namespace proxcal {
namespace {

QmiConnection g_connection;

// True when the threshold file already starts with a threshold line. A file
// that is there but empty or unreadable, or holds something else, is
// reported; a missing one is not. Neither a FIFO (which would block the
// open or the read) nor a symbolic link (which would lead elsewhere) is
// read: a link does not open, anything but a regular file reads as empty.
bool threshold_file_present() {
    const int fd = open(kThresholdPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char head[kLineSize];
    ssize_t n = 0;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do {
            n = read(fd, head, sizeof head);
        } while (n < 0 && errno == EINTR);
    }
    const bool present = n >= 1 && head[0] == kThresholdMark;
    if (!present) puts(n >= 1 ? kFileFormatError : kReadFileError);
    close(fd);
    return present;
}

}  // namespace

int proxcal_main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "-r") != 0) return 0;
    if (threshold_file_present()) return 0;

    proxcal_qmi_up(&g_connection);
    Thresholds t = {0, 0, 0};
    if (proxcal_read_nv(g_connection.client, &t) == 0 && t.h >= 1 && t.h <= kMaxHighThreshold) {
        proxcal_save_threshold(t);
    }
    proxcal_qmi_down(&g_connection);
    return 0;
}

}  // namespace proxcal
