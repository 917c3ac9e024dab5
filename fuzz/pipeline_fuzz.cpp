// What comes back from the driver, run through the per-sample pipeline: the
// input is a settings header (layout, fuse-ROM bytes, decimator) and then a
// sequence of records, each an operation byte and its payload: a result
// block through GetMagneticVector, an acceleration, the orientation and its
// publication, or new delays through the loop's timers. Whatever the driver
// hands back, the pipeline must stay defined (the sanitizers watch) and keep
// what it publishes within its ranges.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device.h"
#include "loop_timers.h"
#include "measure_loop.h"
#include "params.h"
#include "report.h"
#include "sandbox/sandbox.h"
#include "scratch_dir.h"

namespace {

// Each of the three starts at -1 and is overwritten from the input by operation 3, so the driver's
// answer to the delay request is whatever 24 bytes the input holds at that point.
int64_t g_delays[3] = {-1, -1, -1};  // what GetDelay answers

// Every record the pipeline publishes through kIoctlSetYPR passes here; a value outside these
// bounds aborts, which the fuzzer counts as a crash. Yaw must be in [0, 23040), pitch in ±11520
// and roll in ±5760.
void CheckPublished(const compassd::ResultRecord& r) {
    if (r.acc_accuracy != 3 || r.mag_level < 0 || r.mag_level > 3) std::abort();
    if (r.yaw < 0 || r.yaw >= 23040) std::abort();
    if (r.pitch < -11520 || r.pitch > 11520) std::abort();
    if (r.roll < -5760 || r.roll > 5760) std::abort();
}

// Answers the device node's ioctls in place of the driver. Only the three requests below are
// known; any other gets -ENOTTY. A failed copy is returned as is, and a published record is
// checked only when its copy succeeded.
int NodeIoctl(void*, int, unsigned long request, uintptr_t arg) {
    void* user = reinterpret_cast<void*>(arg);
    switch (request) {
        case compassd::kIoctlSetMode: {
            uint8_t mode = 0;
            return sandbox_copy_from_user(&mode, user, 1);
        }
        case compassd::kIoctlGetDelay:
            return sandbox_copy_to_user(user, g_delays, sizeof g_delays);
        case compassd::kIoctlSetYPR: {
            compassd::ResultRecord r;
            const int rc = sandbox_copy_from_user(&r, user, sizeof r);
            if (rc == 0) CheckPublished(r);
            return rc;
        }
        default:
            return -ENOTTY;
    }
}
// Only the ioctl slot is filled; the node is used through ioctls alone.
const sandbox_node_ops kNode = {nullptr, nullptr, NodeIoctl, nullptr, nullptr};

// Reads the input front to back; missing bytes read as zero.
struct Input {
    const uint8_t* d;
    size_t n;
    size_t at = 0;
    bool done() const { return at >= n; }
    // Reading past the end leaves at equal to n, so done() stays true and every further byte is 0.
    uint8_t byte() { return at < n ? d[at++] : 0; }
    void bytes(void* out, size_t count) {
        auto* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < count; ++i) o[i] = byte();
    }
};

}  // namespace

// The scratch root and the node are set up before the device, and the device set-up must return 1.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string dir = fuzz_scratch::MakeDir("pipeline-fuzz");
    if (sandbox_set_root(dir.c_str()) != 0) std::abort();
    if (sandbox_register_node(compassd::kDeviceNode, &kNode, nullptr) != 0) std::abort();
    if (compassd::QRD_InitDevice() != 1) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    compassd::CompassParams p;
    compassd::InitParameterRecord(&p);
    // Layout is 1..8, for example a byte 10 gives 1 + 10 % 8 = 3. Each asa entry takes a full
    // byte, 0..255, and the decimator is 1..16.
    p.layout = 1 + in.byte() % 8;
    for (int16_t& a : p.asa) a = in.byte();
    int16_t decimator = static_cast<int16_t>(1 + in.byte() % 16);
    if (compassd::InitQR5310_Measure(&p) != 0) std::abort();

    compassd::LoopTimer acc_out{-1, 0}, mag_out{-1, 0}, ori_out{-1, 0}, measure{-1, 0},
        acc_read{-1, 0};
    // At most 512 records are run per input; an input that runs out ends the loop earlier.
    for (int records = 0; !in.done() && records < 512; ++records) {
        switch (in.byte() % 4) {
            case 0: {
                uint8_t block[8];
                in.bytes(block, sizeof block);
                int16_t raw[8];
                // Each raw word is one unsigned byte widened, so it lies in 0..255.
                for (int i = 0; i < 8; ++i) raw[i] = block[i];
                const int16_t code = compassd::GetMagneticVector(raw, &p, decimator);
                // Any code other than these eight aborts, and so does an accuracy level outside
                // 0..3 after any block.
                switch (code) {
                    case compassd::kMagOk:
                    case compassd::kMagDataError:
                    case compassd::kMagOverflow:
                    case compassd::kMagBaseMoved:
                    case compassd::kMagBaseMovedSaturated:
                    case compassd::kMagFieldJump:
                    case compassd::kMagNormFailed:
                    case compassd::kMagDecompFailed:
                        break;
                    default:
                        std::abort();
                }
                if (p.hdst < 0 || p.hdst > 3) std::abort();
                break;
            }
            case 1:
                // The acceleration takes the raw input bytes, so any bit pattern can reach
                // CalcDirection.
                in.bytes(&p.avec, sizeof p.avec);
                break;
            case 2:
                compassd::CalcDirection(&p);
                // The low four bits of the next byte, 0..15, are passed as the second argument.
                compassd::SendResults(&p, static_cast<uint16_t>(in.byte() & 0x0F));
                break;
            case 3: {
                in.bytes(g_delays, sizeof g_delays);
                if (compassd::SetSensorTimers(&acc_out, &mag_out, &ori_out, &measure, &acc_read,
                                              &decimator) != 0) {
                    std::abort();
                }
                if (decimator < 1) std::abort();
                // A negative interval is accepted, while a non-negative one must be at least
                // kShortestDelayNs; acc_out is not checked.
                for (const compassd::LoopTimer* t : {&mag_out, &ori_out, &measure, &acc_read}) {
                    if (t->interval >= 0 && t->interval < compassd::kShortestDelayNs) std::abort();
                }
                int64_t elapsed = 0;
                in.bytes(&elapsed, sizeof elapsed);
                int64_t shortest = INT64_MAX;
                // The mask keeps the low 46 bits, so elapsed is never negative; all 0xFF bytes
                // give 0x3FFFFFFFFFFF.
                compassd::TickTimer(&mag_out, elapsed & 0x3FFFFFFFFFFF, &shortest);
                break;
            }
        }
    }
    return 0;
}
