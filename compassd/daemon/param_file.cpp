#include "param_file.h"

#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "report.h"

namespace compassd {
namespace {

constexpr int kNameSize = 64;
constexpr const char* kComponentFormats[3] = {"%s.x", "%s.y", "%s.z"};

void Failed(const char* op) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: failed.", op);
}

// The new content is written next to the file and renamed over it only once
// it is complete and on disk, so an interrupted or failed save never loses
// the calibration saved before.
constexpr const char* kTemporaryFile = "/data/misc/qrnd_set.txt.tmp";

// Accuracy levels the estimator can reach; anything else in a file was not
// written by this daemon.
constexpr int16_t kLowestLevel = 0;
constexpr int16_t kHighestLevel = 3;

// Opens the calibration for reading without ever blocking (a FIFO planted at
// its path would hold an ordinary open for good). Anything but a regular
// file is taken as missing: errno is ENOENT and *unusable says what is there.
FILE* OpenForLoading(const char** unusable) {
    *unusable = nullptr;
    const int fd = open(kParameterFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *unusable = S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
        close(fd);
        errno = ENOENT;
        return nullptr;
    }
    // Reads from here on may block as they do on any regular file.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "r");
    if (f == nullptr) close(fd);
    return f;
}

// Creates the temporary file afresh: whatever is at its name (a stale file,
// a planted link or a hard link to another file) is removed first, and the
// new file is created exclusively, so no existing entry is ever followed or
// written through. On failure errno says why; *in_the_way is set when what
// is at the name could not be removed.
FILE* CreateTemporary(bool* in_the_way) {
    *in_the_way = false;
    if (unlink(kTemporaryFile) != 0 && errno != ENOENT) {
        *in_the_way = true;
        return nullptr;
    }
    const int fd = open(kTemporaryFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        const int why = errno;
        close(fd);
        unlink(kTemporaryFile);
        errno = why;
    }
    return f;
}

void SyncDirectory() {
    const int fd = open("/data/misc", O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// What ReadDecimal found.
enum class NumberRead { kOk, kNone, kOutOfRange };

// Reads a decimal number as the "%11d" conversion takes it: white space
// skipped, then at most kNumberWidth characters of an optional sign and
// digits. The value is range-checked here instead of overflowing inside the
// conversion: anything outside 32 bits is kOutOfRange.
constexpr int kNumberWidth = 11;
NumberRead ReadDecimal(FILE* f, int64_t* out) {
    int c = std::fgetc(f);
    while (c != EOF && std::isspace(c)) c = std::fgetc(f);
    int width = 0;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++width;
        c = std::fgetc(f);
    }
    int digits = 0;
    int64_t magnitude = 0;  // at most 11 digits: no overflow in 64 bits
    while (width < kNumberWidth && c != EOF && c >= '0' && c <= '9') {
        magnitude = magnitude * 10 + (c - '0');
        ++digits;
        ++width;
        c = std::fgetc(f);
    }
    if (c != EOF) std::ungetc(c, f);
    if (digits == 0) return NumberRead::kNone;
    const int64_t v = negative ? -magnitude : magnitude;
    if (v < INT32_MIN || v > INT32_MAX) return NumberRead::kOutOfRange;
    *out = v;
    return NumberRead::kOk;
}

}  // namespace

int16_t LoadInt(FILE* f, const char* name, int32_t* value) {
    char read_name[kNameSize] = {};
    int after_equals = -1;
    if (std::fscanf(f, "%63s =%n", read_name, &after_equals) != 1 || after_equals < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: scanf error.", "LoadInt");
        return 0;
    }
    int64_t number = 0;
    const NumberRead got = ReadDecimal(f, &number);
    if (got == NumberRead::kNone) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: scanf error.", "LoadInt");
        return 0;
    }
    if (std::strncmp(read_name, name, kNameSize) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: strncmp (%s) error.", "LoadInt", name);
        return 0;
    }
    if (got == NumberRead::kOutOfRange) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: %s: the value does not fit 32 bits.",
                            "LoadInt", name);
        return 0;
    }
    *value = static_cast<int32_t>(number);
    return 1;
}

int16_t LoadInt16(FILE* f, const char* name, int16_t* value) {
    int32_t v;
    if (LoadInt(f, name, &v) == 0) return 0;
    *value = static_cast<int16_t>(static_cast<uint16_t>(v));  // the low 16 bits
    return 1;
}

int16_t LoadInt32(FILE* f, const char* name, int32_t* value) {
    int32_t v;
    if (LoadInt(f, name, &v) == 0) return 0;
    *value = v;
    return 1;
}

int16_t LoadVector16(FILE* f, const char* base, Vec16* v) {
    int16_t* components[3] = {&v->x, &v->y, &v->z};
    for (int i = 0; i < 3; ++i) {
        char name[kNameSize];
        std::snprintf(name, sizeof name, kComponentFormats[i], base);
        if (LoadInt16(f, name, components[i]) == 0) return 0;
    }
    return 1;
}

int16_t LoadVector32(FILE* f, const char* base, Vec32* v) {
    int32_t* components[3] = {&v->x, &v->y, &v->z};
    for (int i = 0; i < 3; ++i) {
        char name[kNameSize];
        std::snprintf(name, sizeof name, kComponentFormats[i], base);
        if (LoadInt32(f, name, components[i]) == 0) return 0;
    }
    return 1;
}

int16_t SaveInt16(FILE* f, const char* name, int16_t value) {
    if (std::fprintf(f, "%s = %d\n", name, value) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: printf (%s) error.", "SaveInt16",
                            name);
        return 0;
    }
    return 1;
}

int16_t SaveInt32(FILE* f, const char* name, int32_t value) {
    if (std::fprintf(f, "%s = %ld\n", name, static_cast<long>(value)) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: printf (%s) error.", "SaveInt32",
                            name);
        return 0;
    }
    return 1;
}

int16_t SaveVector16(FILE* f, const char* base, const Vec16* v) {
    const int16_t components[3] = {v->x, v->y, v->z};
    for (int i = 0; i < 3; ++i) {
        char name[kNameSize];
        std::snprintf(name, sizeof name, kComponentFormats[i], base);
        if (SaveInt16(f, name, components[i]) == 0) return 0;
    }
    return 1;
}

int16_t SaveVector32(FILE* f, const char* base, const Vec32* v) {
    const int32_t components[3] = {v->x, v->y, v->z};
    for (int i = 0; i < 3; ++i) {
        char name[kNameSize];
        std::snprintf(name, sizeof name, kComponentFormats[i], base);
        if (SaveInt32(f, name, components[i]) == 0) return 0;
    }
    return 1;
}

int16_t LoadParameters(CompassParams* p) {
    const char* unusable = nullptr;
    FILE* f = OpenForLoading(&unusable);
    if (f == nullptr) {
        ReportCallError(site::kLoadOpen, "fopen");
        if (unusable != nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: %s is %s; taken as missing.",
                                "LoadParameters", kParameterFile, unusable);
        }
        return 0;
    }
    int16_t ok = 1;
    for (int n = 0; n < 2; ++n) {
        char name[kNameSize];
        int16_t level = 0;
        std::snprintf(name, sizeof name, "HSUC_HDST_FORM%d", n);
        // The level is checked as the file states it, before the 16-bit
        // narrowing could turn e.g. 65539 into 3.
        int32_t stated = 0;
        if (ok) ok = LoadInt(f, name, &stated);
        if (ok && (stated < kLowestLevel || stated > kHighestLevel)) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                                "%s: %s: accuracy level %ld is not %d..%d.", "LoadParameters", name,
                                static_cast<long>(stated), kLowestLevel, kHighestLevel);
            ok = 0;
        }
        if (ok) level = static_cast<int16_t>(stated);
        p->hdst_form[n] = level;
        std::snprintf(name, sizeof name, "HSUC_HO_FORM%d", n);
        if (ok) ok = LoadVector16(f, name, &p->ho_form[n]);
        std::snprintf(name, sizeof name, "HFLUCV_HREF_FORM%d", n);
        if (ok) ok = LoadVector16(f, name, &p->href_form[n]);
        std::snprintf(name, sizeof name, "HSUC_HBASE_FORM%d", n);
        if (ok) ok = LoadVector32(f, name, &p->hbase_form[n]);
    }
    if (std::fclose(f) != 0) {
        ReportCallError(site::kLoadClose, "fclose");
        Failed("LoadParameters");
        return 0;
    }
    if (!ok) {
        Failed("LoadParameters");
        return 0;
    }
    return 1;
}

int16_t SaveParameters(const CompassParams* p) {
    bool in_the_way = false;
    FILE* f = CreateTemporary(&in_the_way);
    if (f == nullptr) {
        const int why = errno;
        ReportCallError(site::kSaveOpen, "fopen");
        if (in_the_way) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: cannot remove %s (%s).",
                                "SaveParameters", kTemporaryFile, std::strerror(why));
        }
        return 0;
    }
    int16_t ok = 1;
    for (int n = 0; n < 2; ++n) {
        char name[kNameSize];
        std::snprintf(name, sizeof name, "HSUC_HDST_FORM%d", n);
        if (ok) ok = SaveInt16(f, name, static_cast<int16_t>(p->hdst_form[n]));
        std::snprintf(name, sizeof name, "HSUC_HO_FORM%d", n);
        if (ok) ok = SaveVector16(f, name, &p->ho_form[n]);
        std::snprintf(name, sizeof name, "HFLUCV_HREF_FORM%d", n);
        if (ok) ok = SaveVector16(f, name, &p->href_form[n]);
        std::snprintf(name, sizeof name, "HSUC_HBASE_FORM%d", n);
        if (ok) ok = SaveVector32(f, name, &p->hbase_form[n]);
    }
    // Buffered data reaches the disk here: a full disk shows up now, as a
    // failed close, before anything is renamed.
    const bool flushed = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    const int saved_errno = errno;
    if (std::fclose(f) != 0 || !flushed) {
        if (!flushed) errno = saved_errno;
        ReportCallError(site::kSaveClose, "fclose");
        unlink(kTemporaryFile);
        Failed("SaveParameters");
        return 0;
    }
    if (!ok) {
        unlink(kTemporaryFile);
        Failed("SaveParameters");
        return 0;
    }
    if (std::rename(kTemporaryFile, kParameterFile) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: rename to %s failed (%s).",
                            "SaveParameters", kParameterFile, std::strerror(errno));
        unlink(kTemporaryFile);
        Failed("SaveParameters");
        return 0;
    }
    SyncDirectory();
    return 1;
}

}  // namespace compassd
