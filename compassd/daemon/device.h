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

int16_t QRD_InitDevice();
void QRD_DeinitDevice();
int16_t QRD_TxData(uint8_t address, const uint8_t* data, uint16_t count);
int16_t QRD_RxData(uint8_t address, uint8_t* data, uint16_t count);
int16_t QRD_SetMode(uint8_t mode);
int16_t QRD_GetMagneticData(uint8_t data[8]);
void QRD_SetYPR(const ResultRecord* record);
int16_t QRD_GetOpenStatus(int32_t* status);
int16_t QRD_GetCloseStatus(int32_t* status);
int16_t QRD_GetDelay(int64_t delay[3]);
int16_t QRD_GetLayout(int16_t* layout);
int16_t AOT_GetAccelerationData(Vec16* acc);

}  // namespace compassd
