// The calibration file is read back at every opening: whatever it holds,
// loading either fails (and the caller resets) or yields values that save
// and load again unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "param_file.h"
#include "params.h"
#include "sandbox/sandbox.h"

namespace {

std::string g_file;  // where /data/misc/qrnd_set.txt lives on the host

void SetUpRoot() {
    char dir[] = "/tmp/param-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string root = dir;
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
    if (ok != 0 && ok != 1) std::abort();
    if (ok == 0) return 0;

    if (compassd::SaveParameters(&loaded) != 1) std::abort();
    compassd::CompassParams again;
    compassd::InitParameterRecord(&again);
    if (compassd::LoadParameters(&again) != 1 || !SameForms(loaded, again)) std::abort();
    return 0;
}
