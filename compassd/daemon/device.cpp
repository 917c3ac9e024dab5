/*
 * Wraps the compass driver's device node. QRD_InitDevice opens one descriptor and keeps it in a
 * file-level variable until QRD_DeinitDevice. Every transfer, mode change, status wait and data
 * read goes through one ioctl helper, which reports a failure at its call site and returns 1 on
 * success or 0 on failure. Transmit and receive pack the register address and byte count into a
 * 16-byte buffer. Some calls check the descriptor first, while QRD_SetYPR, the status waits and
 * AOT_GetAccelerationData hand it straight to ioctl, so all of them belong between init and
 * deinit.
 */
#include "device.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "report.h"

namespace compassd {
namespace {

int g_fd = -1;  // the node, open from start-up to the end

// Size of the buffer the driver exchanges per transfer. A transmit spends two header bytes,
// leaving at most 14 data bytes; a receive reply starts at byte 1, leaving at most 15.
constexpr int kTransferSize = 16;

bool DeviceOpen(const char* op) {
    if (g_fd >= 0) return true;
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: Device file is not opened.", op);
    return false;
}

// Shared by every request: a negative ioctl result is reported under the caller's site and turned
// into 0, anything else into 1.
int16_t Ioctl(ReportSite at, unsigned long request, void* arg) {
    if (ioctl(g_fd, request, arg) < 0) {
        ReportCallError(at, "ioctl");
        return 0;
    }
    return 1;
}

}  // namespace

int16_t QRD_InitDevice() {
    // Repeated calls keep the descriptor already open instead of opening a second one.
    if (g_fd < 0) {
        g_fd = open(kDeviceNode, O_RDWR);
        if (g_fd < 0) {
            ReportCallError(site::kInitDevice, "open");
            return 0;
        }
    }
    return 1;
}

void QRD_DeinitDevice() {
    if (g_fd >= 0) {
        close(g_fd);
        g_fd = -1;
    }
}

int16_t QRD_TxData(uint8_t address, const uint8_t* data, uint16_t count) {
    if (!DeviceOpen("QRD_TxData")) return 0;
    if (count > kTransferSize - 2) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: Tx size is too large.", "QRD_TxData");
        return 0;
    }
    uint8_t buffer[kTransferSize] = {};
    // The length byte counts the address as well: count 3 gives 4, and the buffer becomes {4,
    // address, d0, d1, d2, 0, ...}.
    buffer[0] = static_cast<uint8_t>(count + 1);
    buffer[1] = address;
    if (count > 0) std::memcpy(buffer + 2, data, count);
    return Ioctl(site::kTxData, kIoctlTxData, buffer);
}

int16_t QRD_RxData(uint8_t address, uint8_t* data, uint16_t count) {
    // Zeroed before any check, so the caller never sees stale bytes.
    if (count > 0) std::memset(data, 0, count);
    if (!DeviceOpen("QRD_RxData")) return 0;
    if (count > kTransferSize - 1) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: Rx size is too large.", "QRD_RxData");
        return 0;
    }
    uint8_t buffer[kTransferSize] = {};
    // The receive request carries only the data length; the reply is copied out from byte 1
    // onward.
    buffer[0] = static_cast<uint8_t>(count);
    buffer[1] = address;
    if (Ioctl(site::kRxData, kIoctlRxData, buffer) == 0) return 0;
    if (count > 0) std::memcpy(data, buffer + 1, count);
    return 1;
}

int16_t QRD_SetMode(uint8_t mode) {
    if (!DeviceOpen("QRD_SetMode")) return 0;
    return Ioctl(site::kSetMode, kIoctlSetMode, &mode);
}

int16_t QRD_GetMagneticData(uint8_t data[8]) {
    // Cleared before the open check, so a failed call leaves eight zero bytes rather than old
    // data.
    std::memset(data, 0, 8);
    if (!DeviceOpen("QRD_GetMagneticData")) return 0;
    return Ioctl(site::kGetMagneticData, kIoctlGetMagneticData, data);
}

void QRD_SetYPR(const ResultRecord* record) {
    // The result is dropped and the descriptor is not checked; a failure shows up only in the
    // report.
    Ioctl(site::kSetYPR, kIoctlSetYPR, const_cast<ResultRecord*>(record));
}

int16_t QRD_GetOpenStatus(int32_t* status) {
    return Ioctl(site::kGetOpenStatus, kIoctlGetOpenStatus, status);
}

int16_t QRD_GetCloseStatus(int32_t* status) {
    return Ioctl(site::kGetCloseStatus, kIoctlGetCloseStatus, status);
}

int16_t QRD_GetDelay(int64_t delay[3]) {
    if (g_fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: Device file is not opened.\n",
                            "QRD_GetDelay");
        return 0;
    }
    return Ioctl(site::kGetDelay, kIoctlGetDelay, delay);
}

int16_t QRD_GetLayout(int16_t* layout) {
    if (!DeviceOpen("QRD_GetLayout")) return 0;
    uint8_t byte = 0;
    // The driver fills a single byte, which is widened into the caller's 16-bit layout.
    if (Ioctl(site::kGetLayout, kIoctlGetLayout, &byte) == 0) return 0;
    *layout = static_cast<int16_t>(byte);
    return 1;
}

int16_t AOT_GetAccelerationData(Vec16* acc) {
    return Ioctl(site::kGetAcceleration, kIoctlGetAcceleration, acc);
}

}  // namespace compassd
