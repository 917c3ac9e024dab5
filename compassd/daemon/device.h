// The daemon's only way to the hardware: ioctl requests on the QR5310
// driver's node. Each operation returns 1 on success and 0 on failure
// (QRD_SetYPR and QRD_DeinitDevice return nothing).
#pragma once

#include <cstdint>

#include "compass/types.h"
#include "qr5310_registers.h"

namespace compassd {

inline constexpr const char* kDeviceNode = "/dev/qrn5310_dev";

// Request codes (type 0xA1). RxData/TxData declare 4 bytes but pass the
// 16-byte transfer buffer; SetMode declares 2 bytes but passes one.
inline constexpr unsigned long kIoctlRxData = 0xC004A101;
inline constexpr unsigned long kIoctlTxData = 0x4004A102;
inline constexpr unsigned long kIoctlSetMode = 0x4002A103;
inline constexpr unsigned long kIoctlGetMagneticData = 0x8008A104;
inline constexpr unsigned long kIoctlSetYPR = 0x4030A105;
inline constexpr unsigned long kIoctlGetOpenStatus = 0x8004A106;
inline constexpr unsigned long kIoctlGetCloseStatus = 0x8004A107;
inline constexpr unsigned long kIoctlGetDelay = 0x8018A108;
inline constexpr unsigned long kIoctlGetLayout = 0x8001A109;
inline constexpr unsigned long kIoctlGetAcceleration = 0x8006A130;

// Chip modes (written to CNTL through QRD_SetMode).
using reg::kModeFuseRom;
using reg::kModePowerDown;
using reg::kModeSelfTest;
using reg::kModeSingle;

// Results handed to the driver for publication.
struct ResultRecord {
    int32_t selector;      // bit 1 magnetic output due, bit 2 orientation output due
    int32_t acc[3];        // acceleration as read from the driver
    int32_t acc_accuracy;  // always 3
    int32_t mag[3];        // calibrated magnetic vector
    int32_t mag_level;     // offset-estimation level 0..3
    int32_t yaw;           // 1/64 degree, 0..23039
    int32_t pitch;         // 1/64 degree, -11520..11520
    int32_t roll;          // 1/64 degree, -5760..5760
};
static_assert(sizeof(ResultRecord) == 48, "the driver takes twelve int32 values");

// Opens the node once (O_RDWR) and keeps it until QRD_DeinitDevice. Returns 1,
// or 0 after the open report when the node cannot be opened.
int16_t QRD_InitDevice();
// Closes the node if it is open; harmless otherwise.
void QRD_DeinitDevice();
// Writes count (at most 14) bytes to the registers from address on. Returns 1,
// or 0 on a closed node, a count too large or a failed request.
int16_t QRD_TxData(uint8_t address, const uint8_t* data, uint16_t count);
// Reads count (at most 15) registers from address on into data, which is
// zeroed first. Returns 1, or 0 as QRD_TxData.
int16_t QRD_RxData(uint8_t address, uint8_t* data, uint16_t count);
// Writes the chip's mode (reg::kMode...). Returns 1, or 0 on a closed node or a
// failed request.
int16_t QRD_SetMode(uint8_t mode);
// Reads the result block (ST1, HXL..HZH, ST2) into data, zeroed first; the
// driver waits for a running conversion. Returns 1, or 0 on failure.
int16_t QRD_GetMagneticData(uint8_t data[8]);
// Hands one result record to the driver; a failure is reported and ignored.
void QRD_SetYPR(const ResultRecord* record);
// Waits in the driver until the sensor is opened (*status 1) or woken
// (*status 0). Returns 1, or 0 on failure or a signal (EINTR).
int16_t QRD_GetOpenStatus(int32_t* status);
// Waits in the driver until the sensor is closed. Returns 1, or 0 on failure
// or a signal (EINTR).
int16_t QRD_GetCloseStatus(int32_t* status);
// Reads the three requested delays in ns (-1: not requested). Returns 1, or 0
// on a closed node or a failed request.
int16_t QRD_GetDelay(int64_t delay[3]);
// Reads the driver's layout byte, zero-extended into *layout. Returns 1, or 0
// on a closed node or a failed request (*layout unchanged).
int16_t QRD_GetLayout(int16_t* layout);
// Reads the acceleration (three int16 counts) into *acc. Returns 1, or 0 on a
// failed request.
int16_t AOT_GetAccelerationData(Vec16* acc);

}  // namespace compassd
