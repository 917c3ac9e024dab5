// The QR5310 magnetometer's register file and measurement modes. Knows
// nothing of physics: when a conversion ends it asks a field source for the
// field at the sensor in microtesla (chip axes) and turns it into counts.
#pragma once

#include <cstdint>
#include <functional>

#include "qr5310/geometry.h"

namespace qr5310 {

namespace reg {
constexpr uint8_t WIA = 0x00;   // device identification
constexpr uint8_t INFO = 0x01;  // information byte
constexpr uint8_t ST1 = 0x02;   // status 1: bit 0 data ready, bit 1 data overrun
constexpr uint8_t HXL = 0x03;   // field data, low byte first, X Y Z
constexpr uint8_t HZH = 0x08;
constexpr uint8_t ST2 = 0x09;     // status 2: bit 2 data error, bit 3 sensor overflow
constexpr uint8_t CNTL = 0x0A;    // operating mode
constexpr uint8_t ASTC = 0x0C;    // self-test control, bit 6 drives the test field
constexpr uint8_t I2CDIS = 0x0F;  // bus disable (kept, never acted on)
constexpr uint8_t ASAX = 0x10;    // fuse ROM: sensitivity adjustment X, Y, Z
constexpr uint8_t ASAZ = 0x12;
constexpr int kCount = 0x13;  // addresses 0x00..0x12
}  // namespace reg

namespace mode {
constexpr uint8_t kPowerDown = 0;
constexpr uint8_t kSingle = 1;
constexpr uint8_t kSelfTest = 8;
constexpr uint8_t kFuseRom = 15;
}  // namespace mode

constexpr uint8_t kSt1DataReady = 0x01;
constexpr uint8_t kSt1Overrun = 0x02;
constexpr uint8_t kSt2DataError = 0x04;
constexpr uint8_t kSt2Overflow = 0x08;
constexpr uint8_t kAstcSelfTest = 0x40;
constexpr int kMaxCount = 8190;  // 14-bit output, +-8190

struct ChipConfig {
    uint8_t wia = 0x48;                 // identification byte
    uint8_t info = 0x01;                // information byte
    uint8_t asa[3] = {128, 128, 128};   // fuse-ROM sensitivity adjustment per axis
    double sensitivity_ut = 0.6;        // nominal microtesla per count (asa = 128)
    int64_t conversion_ns = 7'200'000;  // time from mode write to data ready
};

// What a conversion measures, asked for when it ends.
struct Sample {
    Vec3 field_ut;            // field at the sensor, chip axes, noise included
    bool data_error = false;  // force ST2 data error (scenario fault)
    bool overflow = false;    // force ST2 overflow (scenario fault)
    bool not_ready = false;   // leave ST1 clear: the result is not flagged ready (scenario fault)
};
// kind: mode::kSingle or mode::kSelfTest; self_test_field: ASTC bit 6 set.
using FieldSource = std::function<Sample(uint8_t kind, bool self_test_field, int64_t at_ns)>;

class Chip {
public:
    Chip(const ChipConfig& config, FieldSource source);

    // Brings the chip up to time now: a conversion that has ended leaves its
    // data in the registers and the chip back in power-down.
    void advance(int64_t now_ns);

    // Register access as the bus sees it. Reading any of HXL..ST2 clears the
    // data-ready and overrun bits once data was ready. The fuse ROM reads as
    // zero outside fuse-ROM mode; unused addresses read as zero.
    void read(uint8_t address, uint8_t* out, int count, int64_t now_ns);
    // Writes to CNTL set the mode, to ASTC only bit 6 sticks, I2CDIS is
    // stored; everything else is read-only and the write is ignored.
    void write(uint8_t address, const uint8_t* data, int count, int64_t now_ns);
    void set_mode(uint8_t value, int64_t now_ns);

    bool converting() const { return converting_; }
    int64_t conversion_end() const { return conversion_end_; }
    uint8_t mode() const { return regs_[reg::CNTL]; }
    uint8_t peek(uint8_t address) const { return regs_[address]; }

    // Counts of things a correct driver user never does.
    int ignored_mode_writes() const { return ignored_mode_writes_; }  // unknown mode values
    int mode_changes_without_power_down() const { return unsafe_mode_changes_; }
    int writes_to_read_only() const { return read_only_writes_; }
    int single_measurements() const { return single_count_; }

    // Counts for a field in microtesla on one axis: the axis's sensitivity
    // is the nominal one times (asa + 128) / 256, which the daemon's
    // adjustment undoes. Clamped to +-8190; *over says whether it clamped.
    int counts_for(double field_ut, int axis, bool* over) const;

private:
    void finish_conversion();

    ChipConfig config_;
    FieldSource source_;
    uint8_t regs_[reg::kCount] = {};  // the register file, indexed by address
    bool converting_ = false;         // a single or self-test conversion is running
    uint8_t converting_mode_ = 0;     // which of the two
    int64_t conversion_end_ = 0;      // when its data will be ready
    int ignored_mode_writes_ = 0;
    int unsafe_mode_changes_ = 0;
    int read_only_writes_ = 0;
    int single_count_ = 0;
};

}  // namespace qr5310
