// The command line and the layout file decide the axis layout. The input is
// the layout file's content, a NUL, the driver's layout byte, then the
// arguments separated by NULs. Whatever they hold, ParseOptions either fails
// or picks a layout 1..8, and a layout file whose first character is 1..8
// always wins when the options parse.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "options.h"
#include "report.h"
#include "sandbox/sandbox.h"
#include "scratch_dir.h"

namespace {

std::string g_layout_file;  // host path of /system/etc/compass.conf
uint8_t g_driver_layout = 0;

int NodeIoctl(void*, int, unsigned long request, uintptr_t arg) {
    if (request != compassd::kIoctlGetLayout) return -ENOTTY;
    return sandbox_copy_to_user(reinterpret_cast<void*>(arg), &g_driver_layout, 1);
}
const sandbox_node_ops kNode = {nullptr, nullptr, NodeIoctl, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string root = fuzz_scratch::MakeDir("options-fuzz");
    mkdir((root + "/system").c_str(), 0755);
    mkdir((root + "/system/etc").c_str(), 0755);
    if (sandbox_set_root(root.c_str()) != 0) std::abort();
    if (sandbox_register_node(compassd::kDeviceNode, &kNode, nullptr) != 0) std::abort();
    if (compassd::QRD_InitDevice() != 1) std::abort();
    g_layout_file = root + "/system/etc/compass.conf";
    opterr = 0;  // getopt's own complaints would only be noise
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const uint8_t* file_end = nul != nullptr ? nul : end;
    // An input without a NUL is only a layout file.
    unlink(g_layout_file.c_str());
    if (file_end > data || nul != nullptr) {
        FILE* f = std::fopen(g_layout_file.c_str(), "w");
        if (f == nullptr) std::abort();
        std::fwrite(data, 1, static_cast<size_t>(file_end - data), f);
        std::fclose(f);
    }
    const uint8_t* at = nul != nullptr ? nul + 1 : end;
    g_driver_layout = at < end ? *at++ : 0;
    std::vector<std::string> args = {"compassd"};
    while (at < end && args.size() < 64) {
        const uint8_t* stop =
            static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
        if (stop == nullptr) stop = end;
        args.emplace_back(reinterpret_cast<const char*>(at), static_cast<size_t>(stop - at));
        at = stop < end ? stop + 1 : end;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    optind = 0;  // a full reset of getopt
    compassd::g_console = 0;
    int layout = -7;
    const int16_t ok = compassd::ParseOptions(static_cast<int>(args.size()), argv.data(), &layout);
    if (ok != 0 && ok != 1) std::abort();
    if (ok == 0) {
        if (layout != -7) std::abort();  // untouched on failure
        return 0;
    }
    if (layout < 1 || layout > 8) std::abort();
    if (file_end > data && data[0] >= '1' && data[0] <= '8' && layout != data[0] - '0') {
        std::abort();
    }
    // Without a usable file and without -m the driver decides.
    bool any_m = false;
    for (const std::string& a : args) any_m |= a.find('m') != std::string::npos;
    const bool file_decides = file_end > data && data[0] >= '1' && data[0] <= '8';
    if (!file_decides && !any_m && layout != g_driver_layout) std::abort();
    return 0;
}
