// The calibration file is read back at every opening. Whatever it holds,
// loading must agree with a reading of the format written here on its own,
// straight from the format's rules: either both reject the file, or the load
// yields exactly the values those rules give. A loaded file then also saves
// and loads again unchanged.
//
// The rules, per entry (20 in a fixed order): white space is skipped, the name
// is the next run of at most 63 non-white-space bytes (compared as a C
// string, so up to its first NUL), white space, '=', white space, then a
// number of at most 11 characters: an optional sign and at least one digit.
// The number must fit 32 bits; an accuracy level must be 0..3; 16-bit fields
// keep the number's low 16 bits. Anything after the 20th entry is not read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "param_file.h"
#include "params.h"
#include "sandbox/sandbox.h"
#include "scratch_dir.h"

// Durability is not what is fuzzed here: the save's fsync calls (the file
// and its folder) would make each run wait for the disk.
extern "C" int fsync(int) {
    return 0;
}

namespace {

std::string g_file;  // where /data/misc/qrnd_set.txt lives on the host

void SetUpRoot() {
    const std::string root = fuzz_scratch::MakeDir("param-fuzz");
    mkdir((root + "/data").c_str(), 0755);
    mkdir((root + "/data/misc").c_str(), 0755);
    if (sandbox_set_root(root.c_str()) != 0) std::abort();
    g_file = root + "/data/misc/qrnd_set.txt";
}

bool SameForms(const compassd::CompassParams& a, const compassd::CompassParams& b) {
    return std::memcmp(a.hdst_form, b.hdst_form, sizeof a.hdst_form) == 0 &&
           std::memcmp(a.ho_form, b.ho_form, sizeof a.ho_form) == 0 &&
           std::memcmp(a.href_form, b.href_form, sizeof a.href_form) == 0 &&
           std::memcmp(a.hbase_form, b.hbase_form, sizeof a.hbase_form) == 0;
}

bool IsSpace(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The reference reader over the raw bytes.
class Reference {
public:
    Reference(const uint8_t* data, size_t size) : d_(data), n_(size) {}

    // One entry; false if the file is malformed there.
    bool Entry(const std::string& name, int64_t* value) {
        SkipSpace();
        std::string token;
        while (at_ < n_ && !IsSpace(d_[at_]) && token.size() < 63)
            token += static_cast<char>(d_[at_++]);
        if (token.empty()) return false;
        SkipSpace();
        if (at_ >= n_ || d_[at_] != '=') return false;
        ++at_;
        SkipSpace();
        size_t width = 0;
        bool negative = false;
        if (at_ < n_ && (d_[at_] == '+' || d_[at_] == '-')) {
            negative = d_[at_] == '-';
            ++at_;
            ++width;
        }
        int64_t magnitude = 0;
        int digits = 0;
        while (width < 11 && at_ < n_ && d_[at_] >= '0' && d_[at_] <= '9') {
            magnitude = magnitude * 10 + (d_[at_++] - '0');
            ++digits;
            ++width;
        }
        if (digits == 0) return false;
        if (std::strcmp(token.c_str(), name.c_str()) != 0) return false;  // up to a NUL
        *value = negative ? -magnitude : magnitude;
        return *value >= INT32_MIN && *value <= INT32_MAX;
    }

private:
    void SkipSpace() {
        while (at_ < n_ && IsSpace(d_[at_])) ++at_;
    }
    const uint8_t* d_;
    size_t n_;
    size_t at_ = 0;
};

int16_t Low16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
}

// The values the rules give, or false when they reject the file.
bool Expected(const uint8_t* data, size_t size, compassd::CompassParams* p) {
    Reference r(data, size);
    const char* axes[3] = {"x", "y", "z"};
    for (int n = 0; n < 2; ++n) {
        const std::string f = std::to_string(n);
        int64_t v = 0;
        if (!r.Entry("HSUC_HDST_FORM" + f, &v) || v < 0 || v > 3) return false;
        p->hdst_form[n] = static_cast<int32_t>(v);
        int16_t* ho[3] = {&p->ho_form[n].x, &p->ho_form[n].y, &p->ho_form[n].z};
        int16_t* href[3] = {&p->href_form[n].x, &p->href_form[n].y, &p->href_form[n].z};
        int32_t* base[3] = {&p->hbase_form[n].x, &p->hbase_form[n].y, &p->hbase_form[n].z};
        for (int i = 0; i < 3; ++i) {
            if (!r.Entry("HSUC_HO_FORM" + f + "." + axes[i], &v)) return false;
            *ho[i] = Low16(v);
        }
        for (int i = 0; i < 3; ++i) {
            if (!r.Entry("HFLUCV_HREF_FORM" + f + "." + axes[i], &v)) return false;
            *href[i] = Low16(v);
        }
        for (int i = 0; i < 3; ++i) {
            if (!r.Entry("HSUC_HBASE_FORM" + f + "." + axes[i], &v)) return false;
            *base[i] = static_cast<int32_t>(v);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetUpRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_file.c_str(), "w");  // a host path: not redirected
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

    compassd::CompassParams loaded;
    compassd::InitParameterRecord(&loaded);
    const int16_t ok = compassd::LoadParameters(&loaded);
    compassd::CompassParams expected;
    compassd::InitParameterRecord(&expected);
    const bool valid = Expected(data, size, &expected);
    if (ok != (valid ? 1 : 0)) std::abort();
    if (ok == 0) return 0;
    if (!SameForms(loaded, expected)) std::abort();

    if (compassd::SaveParameters(&loaded) != 1) std::abort();
    compassd::CompassParams again;
    compassd::InitParameterRecord(&again);
    if (compassd::LoadParameters(&again) != 1 || !SameForms(loaded, again)) std::abort();
    return 0;
}
