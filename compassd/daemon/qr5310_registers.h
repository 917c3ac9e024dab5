// The QR5310's registers as the daemon uses them: one block per register,
// its bits and values under it. Addresses are those of RxData and TxData.
#pragma once

#include <cstdint>

namespace compassd::reg {

// WIA: device identification.
inline constexpr uint8_t kWia = 0x00;
inline constexpr uint8_t kWiaQr5310 = 0x48;  //   what a QR5310 answers

// INFO: information byte; any value.
inline constexpr uint8_t kInfo = 0x01;

// ST1: data status.
inline constexpr uint8_t kSt1 = 0x02;
inline constexpr uint8_t kSt1DataReady = 0x01;  //   a result is ready
inline constexpr uint8_t kSt1Overrun = 0x02;    //   a result was never read

// HXL..HZH: the result, X Y Z, each low byte first, 16-bit signed.
inline constexpr uint8_t kHxl = 0x03;
inline constexpr uint8_t kHxh = 0x04;
inline constexpr uint8_t kHyl = 0x05;
inline constexpr uint8_t kHyh = 0x06;
inline constexpr uint8_t kHzl = 0x07;
inline constexpr uint8_t kHzh = 0x08;

// ST2: result status.
inline constexpr uint8_t kSt2 = 0x09;
inline constexpr uint8_t kSt2DataError = 0x04;  //   the result was read while it changed
inline constexpr uint8_t kSt2Overflow = 0x08;   //   an axis saturated

// CNTL: operating mode; reads back the mode.
inline constexpr uint8_t kCntl = 0x0A;
inline constexpr uint8_t kModePowerDown = 0x00;
inline constexpr uint8_t kModeSingle = 0x01;    //   one conversion, then power-down
inline constexpr uint8_t kModeSelfTest = 0x08;  //   one conversion of the test field
inline constexpr uint8_t kModeFuseRom = 0x0F;   //   ASAX..ASAZ readable

// ASTC: self-test control.
inline constexpr uint8_t kAstc = 0x0C;
inline constexpr uint8_t kAstcSelfTest = 0x40;  //   drives the internal test field

// I2CDIS: bus disable.
inline constexpr uint8_t kI2cDis = 0x0F;

// ASAX..ASAZ: fuse ROM, sensitivity adjustment of X, Y, Z (mode kModeFuseRom).
inline constexpr uint8_t kAsax = 0x10;
inline constexpr uint8_t kAsay = 0x11;
inline constexpr uint8_t kAsaz = 0x12;

// Blocks read in one transfer.
inline constexpr int kResultBlockSize = 8;  // GetMagneticData: ST1, HXL..HZH, ST2
inline constexpr int kResetBlockSize = 13;  // WIA..ASTC
inline constexpr int kFuseRomSize = 3;      // ASAX..ASAZ

}  // namespace compassd::reg
