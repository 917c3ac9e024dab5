/*
 * Models the magnetometer chip as a small register file. Writing the mode register starts a timed
 * conversion, and every read, write or mode change first advances the chip to the caller's time,
 * which completes any conversion whose end has passed. A completed conversion pulls a field sample
 * from the supplied source, scales it to counts with the fuse-ROM adjustment, and fills the data
 * and status registers. Counters record writes to other addresses, invalid mode values and mode
 * changes that skip power-down.
 */
#include "qr5310/chip.h"

#include <cmath>

namespace qr5310 {

Chip::Chip(const ChipConfig& config, FieldSource source)
    : config_(config), source_(std::move(source)) {
    regs_[reg::WIA] = config_.wia;
    regs_[reg::INFO] = config_.info;
    for (int i = 0; i < 3; ++i) regs_[reg::ASAX + i] = config_.asa[i];
}

// Each count is worth sensitivity × (asa + 128) / 256 µT, so asa 128 leaves the sensitivity
// unchanged. At 0.15 µT per count, a field of 30 µT rounds to 200 counts. Values beyond ±kMaxCount
// are clamped and flagged through *over.
int Chip::counts_for(double field_ut, int axis, bool* over) const {
    const double per_count = config_.sensitivity_ut * (config_.asa[axis] + 128) / 256.0;
    const double c = std::nearbyint(field_ut / per_count);
    *over = c > kMaxCount || c < -kMaxCount;
    if (c > kMaxCount) return kMaxCount;
    if (c < -kMaxCount) return -kMaxCount;
    return static_cast<int>(c);
}

// Conversions finish lazily: nothing happens until an access passes a time at or after
// conversion_end_. The sample is then taken at conversion_end_, not at now_ns.
void Chip::advance(int64_t now_ns) {
    if (converting_ && now_ns >= conversion_end_) finish_conversion();
}

void Chip::finish_conversion() {
    const bool self_test_field = (regs_[reg::ASTC] & kAstcSelfTest) != 0;
    const Sample s = source_(converting_mode_, self_test_field, conversion_end_);
    bool over = s.overflow;
    for (int i = 0; i < 3; ++i) {
        bool axis_over = false;
        const int c = counts_for(s.field_ut[i], i, &axis_over);
        over = over || axis_over;
        // The count is stored as two's complement, low byte first. For example, -2 becomes 0xFFFE,
        // so HXL gets 0xFE and the byte after it gets 0xFF.
        const auto u = static_cast<uint16_t>(static_cast<int16_t>(c));
        regs_[reg::HXL + 2 * i] = static_cast<uint8_t>(u & 0xFF);
        regs_[reg::HXL + 2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    regs_[reg::ST2] =
        static_cast<uint8_t>((s.data_error ? kSt2DataError : 0) | (over ? kSt2Overflow : 0));
    // Data not read since the last conversion is overrun.
    uint8_t st1 = kSt1DataReady;
    if (regs_[reg::ST1] & kSt1DataReady) st1 |= kSt1Overrun;
    // A not-ready sample zeroes ST1, clearing even the data-ready bit, although the data registers
    // were still written.
    regs_[reg::ST1] = s.not_ready ? 0 : st1;
    if (converting_mode_ == mode::kSingle) ++single_count_;
    converting_ = false;
    // After a conversion the chip drops back to power-down by itself, so each measurement needs
    // another mode write.
    regs_[reg::CNTL] = mode::kPowerDown;
}

void Chip::read(uint8_t address, uint8_t* out, int count, int64_t now_ns) {
    advance(now_ns);
    bool touched_data = false;
    for (int i = 0; i < count; ++i) {
        const int a = address + i;
        uint8_t v = 0;
        if (a < reg::kCount) {
            v = regs_[a];
            // Every address from ASAX upward reads as 0 unless the chip is in fuse-ROM mode.
            if (a >= reg::ASAX && regs_[reg::CNTL] != mode::kFuseRom) v = 0;
            if (a >= reg::HXL && a <= reg::ST2) touched_data = true;
        }
        out[i] = v;
    }
    // The bits are cleared only after the whole burst, so a single read that spans ST1 and the
    // data still returns the ready bit.
    if (touched_data) regs_[reg::ST1] &= static_cast<uint8_t>(~(kSt1DataReady | kSt1Overrun));
}

void Chip::write(uint8_t address, const uint8_t* data, int count, int64_t now_ns) {
    advance(now_ns);
    for (int i = 0; i < count; ++i) {
        const int a = address + i;
        if (a == reg::CNTL) {
            set_mode(data[i], now_ns);
        } else if (a == reg::ASTC) {
            regs_[reg::ASTC] = data[i] & kAstcSelfTest;
        } else if (a == reg::I2CDIS) {
            regs_[reg::I2CDIS] = data[i];
        } else {
            ++read_only_writes_;
        }
    }
}

void Chip::set_mode(uint8_t value, int64_t now_ns) {
    advance(now_ns);
    // Unrecognized values are counted and dropped, which leaves the current mode and any
    // conversion in flight untouched.
    if (value != mode::kPowerDown && value != mode::kSingle && value != mode::kSelfTest &&
        value != mode::kFuseRom) {
        ++ignored_mode_writes_;
        return;
    }
    if (value == mode::kPowerDown) {
        converting_ = false;  // a conversion in flight is abandoned
        regs_[reg::CNTL] = mode::kPowerDown;
        return;
    }
    // The chip wants power-down between any two other modes.
    if (converting_ || regs_[reg::CNTL] != mode::kPowerDown) ++unsafe_mode_changes_;
    // A change counted as unsafe is still applied.
    regs_[reg::CNTL] = value;
    if (value == mode::kSingle || value == mode::kSelfTest) {
        converting_ = true;
        converting_mode_ = value;
        conversion_end_ = now_ns + config_.conversion_ns;
    } else {
        converting_ = false;
    }
}

}  // namespace qr5310
