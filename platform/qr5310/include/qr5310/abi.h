// The driver's ioctl interface on "/dev/qrn5310_dev" as the daemon sees it:
// request codes, argument blocks and the published result record.
#pragma once

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

namespace qr5310 {

constexpr const char* kNodePath = "/dev/qrn5310_dev";
constexpr unsigned kIoctlType = 0xA1;

// The declared argument sizes are part of the codes; RxData and TxData
// declare 4 bytes but move a 16-byte transfer buffer, SetMode declares 2
// but moves one byte. The codes are fixed numbers, so they are spelled out
// and checked against the _IOC layout below.
constexpr unsigned long kRxData = 0xC004A101;           // _IOWR(0xA1, 0x01, 4 bytes)
constexpr unsigned long kTxData = 0x4004A102;           // _IOW (0xA1, 0x02, 4 bytes)
constexpr unsigned long kSetMode = 0x4002A103;          // _IOW (0xA1, 0x03, 2 bytes)
constexpr unsigned long kGetMagneticData = 0x8008A104;  // _IOR (0xA1, 0x04, 8 bytes)
constexpr unsigned long kSetYPR = 0x4030A105;           // _IOW (0xA1, 0x05, 48 bytes)
constexpr unsigned long kGetOpenStatus = 0x8004A106;    // _IOR (0xA1, 0x06, int32)
constexpr unsigned long kGetCloseStatus = 0x8004A107;   // _IOR (0xA1, 0x07, int32)
constexpr unsigned long kGetDelay = 0x8018A108;         // _IOR (0xA1, 0x08, int64[3])
constexpr unsigned long kGetLayout = 0x8001A109;        // _IOR (0xA1, 0x09, uint8)
constexpr unsigned long kGetAcceleration = 0x8006A130;  // _IOR (0xA1, 0x30, Vec16)

static_assert(kRxData == _IOWR(kIoctlType, 0x01, int32_t));
static_assert(kTxData == _IOW(kIoctlType, 0x02, int32_t));
static_assert(kSetMode == _IOW(kIoctlType, 0x03, int16_t));
static_assert(kGetMagneticData == _IOR(kIoctlType, 0x04, uint8_t[8]));
static_assert(kSetYPR == _IOW(kIoctlType, 0x05, int32_t[12]));
static_assert(kGetOpenStatus == _IOR(kIoctlType, 0x06, int32_t));
static_assert(kGetCloseStatus == _IOR(kIoctlType, 0x07, int32_t));
static_assert(kGetDelay == _IOR(kIoctlType, 0x08, int64_t[3]));
static_assert(kGetLayout == _IOR(kIoctlType, 0x09, uint8_t));
static_assert(kGetAcceleration == _IOR(kIoctlType, 0x30, int16_t[3]));

// Bytes the driver really moves for each request.
constexpr std::size_t kTransferBytes = 16;    // RxData, TxData: count, address, data
constexpr std::size_t kModeBytes = 1;         // SetMode
constexpr std::size_t kMeasurementBytes = 8;  // ST1, HXL..HZH, ST2
constexpr std::size_t kDelayBytes = 24;       // three int64 nanoseconds
constexpr std::size_t kLayoutBytes = 1;
constexpr std::size_t kStatusBytes = 4;
constexpr std::size_t kAccelBytes = 6;

// Largest register read and write through the transfer buffer.
constexpr int kMaxRxCount = 15;  // data in bytes 1..15
constexpr int kMaxTxData = 14;   // data in bytes 2..15

// The record the daemon publishes with SetYPR, twelve int32 in this order.
struct ResultRecord {
    int32_t selector;  // bit 1 magnetic output due, bit 2 orientation output due
    int32_t accel[3];  // acceleration as read from the driver
    int32_t accel_accuracy;
    int32_t mag[3];     // calibrated magnetic vector, handset axes
    int32_t mag_level;  // magnetic accuracy 0..3
    int32_t yaw;        // 1/64 degree, 0..23039
    int32_t pitch;      // 1/64 degree, -11520..11520
    int32_t roll;       // 1/64 degree, -5760..5760
};
static_assert(sizeof(ResultRecord) == 48);

constexpr uint8_t kSelectorMagnetic = 0x02;
constexpr uint8_t kSelectorOrientation = 0x04;

// Human-readable names of the requests (also used in scenario files).
const char* request_name(unsigned long request);
// The request for a name, or 0 when unknown.
unsigned long request_by_name(const char* name);

}  // namespace qr5310
