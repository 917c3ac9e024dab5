#include "param_file.h"

#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

void SyncDirectory() {
    const int fd = open("/data/misc", O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

int16_t LoadInt(FILE* f, const char* name, int32_t* value) {
    char read_name[kNameSize] = {};
    if (std::fscanf(f, "%63s = %11d", read_name, value) != 2) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: scanf error.", "LoadInt");
        return 0;
    }
    if (std::strncmp(read_name, name, kNameSize) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: strncmp (%s) error.", "LoadInt", name);
        return 0;
    }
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
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: printf (%s) error.", "SaveInt16", name);
        return 0;
    }
    return 1;
}

int16_t SaveInt32(FILE* f, const char* name, int32_t value) {
    if (std::fprintf(f, "%s = %ld\n", name, static_cast<long>(value)) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: printf (%s) error.", "SaveInt32", name);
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
    FILE* f = std::fopen(kParameterFile, "r");
    if (f == nullptr) {
        ReportCallError("LoadParameters", 43, "fopen");
        return 0;
    }
    int16_t ok = 1;
    for (int n = 0; n < 2; ++n) {
        char name[kNameSize];
        int16_t level = 0;
        std::snprintf(name, sizeof name, "HSUC_HDST_FORM%d", n);
        if (ok) ok = LoadInt16(f, name, &level);
        p->hdst_form[n] = level;
        std::snprintf(name, sizeof name, "HSUC_HO_FORM%d", n);
        if (ok) ok = LoadVector16(f, name, &p->ho_form[n]);
        std::snprintf(name, sizeof name, "HFLUCV_HREF_FORM%d", n);
        if (ok) ok = LoadVector16(f, name, &p->href_form[n]);
        std::snprintf(name, sizeof name, "HSUC_HBASE_FORM%d", n);
        if (ok) ok = LoadVector32(f, name, &p->hbase_form[n]);
    }
    if (std::fclose(f) != 0) {
        ReportCallError("LoadParameters", 67, "fclose");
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
    FILE* f = std::fopen(kTemporaryFile, "w");
    if (f == nullptr) {
        ReportCallError("SaveParameters", 208, "fopen");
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
        ReportCallError("SaveParameters", 227, "fclose");
        unlink(kTemporaryFile);
        Failed("SaveParameters");
        return 0;
    }
    if (!ok || std::rename(kTemporaryFile, kParameterFile) != 0) {
        unlink(kTemporaryFile);
        Failed("SaveParameters");
        return 0;
    }
    SyncDirectory();
    return 1;
}

}  // namespace compassd
