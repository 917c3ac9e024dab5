#include "options.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device.h"
#include "report.h"

namespace compassd {

long g_z_value = 0;

namespace {
// What ReadConfigLine found at its path when that was no regular file (for
// the line beside the missing-file message), else null.
const char* g_unusable_config = nullptr;
}  // namespace

int ReadConfigLine(const char* path, char* buffer, int size) {
    g_unusable_config = nullptr;
    if (path == nullptr || size <= 0) return -1;
    // Never blocks in open (a FIFO at the path would hold it for good); anything
    // but a regular file counts as missing, with one line saying what is there.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        g_unusable_config = S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
        return -1;
    }
    const ssize_t got = read(fd, buffer, static_cast<size_t>(size));
    close(fd);
    // A failed read is treated like a missing file: the buffer holds nothing
    // the caller may use.
    if (got < 0) return -1;
    int length = static_cast<int>(got);
    if (length >= size) length = size - 1;
    while (length > 0 && buffer[length - 1] == '\n') --length;
    buffer[length] = '\0';
    return length;
}

int16_t ParseOptions(int argc, char** argv, int* layout) {
    int chosen = 0;
    int c;
    while ((c = getopt(argc, argv, "sm:z:")) != -1) {
        switch (c) {
            case 's':
                g_console = 1;
                break;
            case 'm':
                if (optarg[0] >= '1' && optarg[0] <= '8') chosen = optarg[0] - '0';
                break;
            case 'z':
                errno = 0;
                g_z_value = std::strtol(optarg, nullptr, 0);
                break;
            default:
                __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: Invalid argument", argv[0]);
                return 0;
        }
    }

    char line[20];
    if (ReadConfigLine(kLayoutFile, line, sizeof line) == -1) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "compass layout file is not existed!!\n");
        if (g_unusable_config != nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s is %s; taken as missing.",
                                kLayoutFile, g_unusable_config);
        }
    } else {
        const int digit = line[0] - '0';
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "--------dorel--------tmpcount = %d,layout = %d \n", 1, digit);
        if (digit >= 1 && digit <= 8) chosen = digit;
    }
    if (chosen == 0) {
        int16_t from_driver = 0;
        if (QRD_GetLayout(&from_driver) == 1 && from_driver >= 1 && from_driver <= 8) {
            chosen = from_driver;
        }
    }
    if (chosen == 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "No layout is specified.");
        return 0;
    }
    *layout = chosen;
    return 1;
}

int16_t ReadConsoleCommand() {
    char line[20] = {};
    // The end of input (or a read error) ends the console session; asking
    // again would spin forever.
    if (std::fgets(line, 10, stdin) == nullptr) return kCommandQuit;
    switch (line[0]) {
        case 'T':
        case 't':
            return kCommandShipmentTest;
        case '1':
            return kCommandMeasure;
        case 'Q':
        case 'q':
            return kCommandQuit;
        default:
            return kCommandNone;
    }
}

}  // namespace compassd
