// Decomposition of raw samples, history averaging, base moves, offset
// carry-over and the fluctuation check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "compass/decomposition.h"
#include "compass/fluctuation.h"

namespace {

// Eight measurement registers, each holding one byte in a 16-bit slot.
struct Regs {
    int16_t r[8];
};

// The measurement block as the chip delivers it: one byte per register,
// field components little-endian two's complement.
Regs Block(int16_t x, int16_t y, int16_t z, int16_t st1 = 0x01, int16_t st2 = 0x00) {
    auto lo = [](int16_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v) & 0xFF); };
    // Shifting the unsigned bit pattern keeps the high byte in 0..255 even for negative values.
    auto hi = [](int16_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v) >> 8); };
    // Order: st1, x low, x high, y low, y high, z low, z high, st2.
    return Regs{{st1, lo(x), hi(x), lo(y), hi(y), lo(z), hi(z), st2}};
}

// One decomposer's state and outputs; every output starts at -1 so a test can tell whether a call
// wrote it. asa 128 gives a sensitivity factor of exactly 1, as the worked test below shows.
struct Decomposer {
    int16_t asa[3] = {128, 128, 128};
    Vec16 history[32];
    Vec32 base{0, 0, 0};
    int16_t new_count = -1, overrun = -1, data_error = -1, sensor_overflow = -1, base_moved = -1;
    Vec16 have{-1, -1, -1};

    // The history starts filled with the invalid marker, so no samples count yet.
    Decomposer() { QRSC_ClearHistory(history); }

    // All state goes by pointer, so consecutive calls accumulate history and may move base.
    int16_t Run(const Regs& regs, int16_t avg_len = 8) {
        return QRSC_Decomp5310(regs.r, avg_len, asa, history, &base, &new_count, &have, &overrun,
                               &data_error, &sensor_overflow, &base_moved);
    }
};

bool Same(const Vec16& a, const Vec16& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Compares everything a call may write; asa is input only and is left out.
bool SameState(const Decomposer& a, const Decomposer& b) {
    for (int j = 0; j < 32; ++j) {
        if (!Same(a.history[j], b.history[j])) return false;
    }
    return a.base.x == b.base.x && a.base.y == b.base.y && a.base.z == b.base.z &&
           a.new_count == b.new_count && a.overrun == b.overrun && a.data_error == b.data_error &&
           a.sensor_overflow == b.sensor_overflow && a.base_moved == b.base_moved &&
           Same(a.have, b.have);
}

}  // namespace

TEST(ClearHistory, FillsAllEntriesWithTheMarker) {
    Vec16 h[32] = {};
    QRSC_ClearHistory(h);
    for (const Vec16& v : h) EXPECT_TRUE(QRSC_IsInvalid(v));
}

// Lengths outside the accepted set (the tests use 1, 4, 8 and 32) return 0 and leave history, base
// and every output unwritten, including the -1 presets.
TEST(Decomp5310, UnsupportedAverageLengthTouchesNothing) {
    for (int16_t avg_len : {3, 64, 0, -1, 33, 6}) {
        Decomposer d;
        const Decomposer before = d;
        EXPECT_EQ(d.Run(Block(10, 20, 30), avg_len), 0) << avg_len;
        EXPECT_TRUE(SameState(d, before)) << avg_len;
    }
}

// The expected values follow raw x 10 x (asa + 128) / 256: 1001 x 10 x 128 / 256 = 5005 for y, and
// -256 x 10 = -2560 for x.
TEST(Decomp5310, AssemblesSignedFieldAndAdjustsSensitivity) {
    Decomposer d;
    d.asa[0] = 128;  // factor exactly 1: raw x 10
    d.asa[1] = 0;    // factor 0.5
    d.asa[2] = 255;  // factor 383/256
    ASSERT_EQ(d.Run(Block(-256, 1001, -1001), 1), 1);
    EXPECT_EQ(d.have.x, -2560);
    EXPECT_EQ(d.have.y, 5005);
    // -1001 x 10 x 383 / 256 = -14975.9..., shifted towards minus infinity.
    EXPECT_EQ(d.have.z, -14976);
    EXPECT_TRUE(Same(d.history[0], d.have));
    EXPECT_EQ(d.new_count, 1);
    EXPECT_EQ(d.base_moved, 0);
}

// Until the history holds avg_len samples, the average covers the largest power of two of them: 2
// after 3 samples, 4 after 7. The quadratic raw values make every average distinct.
TEST(Decomp5310, AveragingGrowsThroughPowersOfTwo) {
    Decomposer d;
    std::vector<int32_t> xs;
    const int expected_cover[] = {1, 2, 2, 4, 4, 4, 4, 8, 8, 8};
    for (int i = 0; i < 10; ++i) {
        const int16_t raw = static_cast<int16_t>(7 * i * i - 3 * i + 1);  // tenths: x 10
        // Newest first, matching the history order.
        xs.insert(xs.begin(), raw * 10);
        ASSERT_EQ(d.Run(Block(raw, 0, 0), 8), 1);
        int32_t sum = 0;
        for (int j = 0; j < expected_cover[i]; ++j) sum += xs[j];
        int shift = 0;
        while ((1 << shift) < expected_cover[i]) ++shift;
        EXPECT_EQ(d.have.x, sum >> shift) << "sample " << i + 1;
    }
}

TEST(Decomp5310, FullHistoryAveragesAvgLenEntries) {
    Decomposer d;
    // Forty samples overrun the 32-entry history, so only the newest 32 remain.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(d.Run(Block(static_cast<int16_t>(i), 0, -7), 32), 1);
    // The newest 32 raw values are 8..39, x 10.
    EXPECT_EQ(d.have.x, (10 * (8 + 39) * 32 / 2) >> 5);
    EXPECT_EQ(d.have.z, -70);
}

// Values are kept relative to base; relative magnitudes up to 29999 stay, and 30000 or more moves
// the base.
TEST(Decomp5310, WindowEdgeMovesTheBase) {
    Decomposer d;
    // Adjusted values are whole tens here (asa 128), so the base sets the
    // exact relative value.
    d.base = Vec32{-1, 1, 0};
    ASSERT_EQ(d.Run(Block(2999, -2999, 0), 1), 1);  // rel = 29991, -29991
    EXPECT_EQ(d.base_moved, 0);
    d.base = Vec32{1, -9, 0};
    ASSERT_EQ(d.Run(Block(3000, -3000, 0), 1), 1);  // rel = 29999, -29991
    EXPECT_EQ(d.base_moved, 0);
    EXPECT_EQ(d.history[0].x, 29999);
    EXPECT_FALSE(QRSC_IsInvalid(d.history[1]));

    // Relative x reaches 30000: the base becomes the adjusted sample, the history restarts with
    // one zero entry followed by markers, and the output is zero.
    d.base = Vec32{0, 0, 0};
    ASSERT_EQ(d.Run(Block(3000, 5, -7), 1), 1);  // rel x = 30000
    EXPECT_EQ(d.base_moved, 1);
    EXPECT_EQ(d.base.x, 30000);
    EXPECT_EQ(d.base.y, 50);
    EXPECT_EQ(d.base.z, -70);
    EXPECT_TRUE(Same(d.history[0], Vec16{0, 0, 0}));
    for (int j = 1; j < 32; ++j) EXPECT_TRUE(QRSC_IsInvalid(d.history[j])) << j;
    EXPECT_TRUE(Same(d.have, Vec16{0, 0, 0}));
}

// The same edge on the negative side: -29990 - 10 = -30000 moves the base to the adjusted sample,
// -29990.
TEST(Decomp5310, NegativeWindowEdge) {
    Decomposer d;
    d.base = Vec32{0, 1, 0};
    ASSERT_EQ(d.Run(Block(0, -2999, 0), 1), 1);  // rel y = -29991
    EXPECT_EQ(d.base_moved, 0);
    d.base = Vec32{0, 9, 0};
    ASSERT_EQ(d.Run(Block(0, -2999, 0), 1), 1);  // rel y = -29999
    EXPECT_EQ(d.base_moved, 0);
    d.base = Vec32{0, 10, 0};
    ASSERT_EQ(d.Run(Block(0, -2999, 0), 1), 1);  // rel y = -30000
    EXPECT_EQ(d.base_moved, 1);
    EXPECT_EQ(d.base.y, -29990);
}

TEST(Decomp5310, FarBaseNeverWrapsIntoTheWindow) {
    Decomposer d;
    // adj - base exceeds 32 bits on x and y; the wrapped difference is still
    // far outside the window.
    d.base = Vec32{INT32_MIN, INT32_MAX, 0};
    ASSERT_EQ(d.Run(Block(32767, -32768, 0), 1), 1);
    // After the move the base is the adjusted sample itself, 32767 x 10 and -32768 x 10.
    EXPECT_EQ(d.base_moved, 1);
    EXPECT_EQ(d.base.x, 327670);
    EXPECT_EQ(d.base.y, -327680);
}

// st1 0x03 sets the 0x02 bit over the usual 0x01 and raises overrun but keeps the sample. st2 bit
// 0x04 reports a data error and 0x08 a sensor overflow; either discards the sample, leaving
// history, output and base unchanged, while new_count is still 1 and the call returns 1.
TEST(Decomp5310, StatusBits) {
    {
        Decomposer d;
        ASSERT_EQ(d.Run(Block(1, 2, 3, 0x03, 0x00)), 1);  // overrun only: sample kept
        EXPECT_EQ(d.overrun, 1);
        EXPECT_EQ(d.data_error, 0);
        EXPECT_EQ(d.sensor_overflow, 0);
        EXPECT_TRUE(Same(d.have, Vec16{10, 20, 30}));
    }
    for (int16_t st2 : {0x04, 0x08, 0x0C}) {
        Decomposer d;
        ASSERT_EQ(d.Run(Block(1, 2, 3)), 1);
        const Decomposer before = d;
        ASSERT_EQ(d.Run(Block(500, 600, 700, 0x01, st2)), 1) << st2;
        EXPECT_EQ(d.data_error, (st2 & 0x04) ? 1 : 0);
        EXPECT_EQ(d.sensor_overflow, (st2 & 0x08) ? 1 : 0);
        EXPECT_EQ(d.new_count, 1);
        EXPECT_EQ(d.overrun, 0);
        EXPECT_TRUE(Same(d.have, before.have));
        EXPECT_EQ(std::memcmp(d.history, before.history, sizeof d.history), 0);
        EXPECT_EQ(d.base.x, before.base.x);
    }
}

// Only the return value is checked; the aim is that no step overflows.
TEST(Decomp5310, OutOfRangeBytesAndFactorsStayDefined) {
    // Registers and fuse values are bytes; anything else must still give a
    // defined result rather than an overflow.
    Decomposer d;
    d.asa[0] = 32767;
    d.asa[1] = -32768;
    d.asa[2] = 255;
    // Register values 32767, -32768, 300 and -1 lie outside the 0..255 byte range.
    const Regs regs{{0x01, 32767, -32768, 300, -1, 255, 255, 0}};
    EXPECT_EQ(QRSC_Decomp5310(regs.r, 4, d.asa, d.history, &d.base, &d.new_count, &d.have,
                              &d.overrun, &d.data_error, &d.sensor_overflow, &d.base_moved),
              1);
}

// The wide offset keeps base plus offset fixed: on x, -5 + 1000 = -30005 + 31000. The short copy
// holds the same value saturated to 16 bits.
TEST(RebaseOffset, KeepsBasePlusOffsetConstant) {
    const Vec32 old_base{1000, -2000, 0};
    const Vec32 new_base{31000, 2000, 7};
    Vec16 ho{-5, 6, 7};
    Vec32 ho_wide{-5, 6, 7};
    int16_t overflow = -1;
    QRSC_RebaseOffset(&old_base, &new_base, &ho, &ho_wide, &overflow);
    EXPECT_EQ(overflow, 0);
    EXPECT_EQ(ho_wide.x + new_base.x, -5 + old_base.x);
    EXPECT_EQ(ho_wide.y + new_base.y, 6 + old_base.y);
    EXPECT_EQ(ho_wide.z + new_base.z, 7 + old_base.z);
    EXPECT_TRUE(Same(ho, Vec16{-30005, 6 - 4000, 0}));
}

// 40000 does not fit 16 bits, so the short copy saturates and overflow is set while the wide copy
// stays exact; rebasing back therefore recovers 0 and clears the flag.
TEST(RebaseOffset, SaturatesTheShortCopyAndReportsIt) {
    const Vec32 old_base{0, 0, 0};
    const Vec32 new_base{-40000, 40000, 0};
    Vec16 ho{0, 0, 0};
    Vec32 ho_wide{0, 0, 0};
    int16_t overflow = 0;
    QRSC_RebaseOffset(&old_base, &new_base, &ho, &ho_wide, &overflow);
    EXPECT_EQ(overflow, 1);
    EXPECT_EQ(ho_wide.x, 40000);  // the wide copy keeps the exact value
    EXPECT_EQ(ho_wide.y, -40000);
    EXPECT_TRUE(Same(ho, Vec16{32767, -32768, 0}));
    // Moving back restores the short copy exactly.
    QRSC_RebaseOffset(&new_base, &old_base, &ho, &ho_wide, &overflow);
    EXPECT_EQ(overflow, 0);
    EXPECT_TRUE(Same(ho, Vec16{0, 0, 0}));
}

// A sample is a fluctuation when any axis differs from the reference by at least the threshold,
// and only then becomes the new reference. Differences of 2499 stay below 2500, while z going from
// 0 to 2500 reaches it.
TEST(FluctuationCheck, ThresholdIsInclusive) {
    QRSC_FlucState f;
    const Vec16 ref{100, -100, 0};
    ASSERT_EQ(QRSC_InitFluctuationCheck(&f, &ref, 2500), 1);
    const Vec16 near{2599, -2599, 2499};
    EXPECT_EQ(QRSC_CheckFluctuation(&f, &near), 0);
    EXPECT_TRUE(Same(f.reference, ref));
    const Vec16 jump{100, -100, 2500};
    EXPECT_EQ(QRSC_CheckFluctuation(&f, &jump), 1);
    EXPECT_TRUE(Same(f.reference, jump));
    const Vec16 far{-32768, 32767, 0};  // differences beyond 16 bits
    EXPECT_EQ(QRSC_CheckFluctuation(&f, &far), 1);
}

// A negative threshold makes init return 0, yet the reference is still stored and the threshold is
// kept as 0.
TEST(FluctuationCheck, NegativeThresholdIsStoredAsZero) {
    QRSC_FlucState f;
    const Vec16 ref{1, 2, 3};
    EXPECT_EQ(QRSC_InitFluctuationCheck(&f, &ref, -1), 0);
    EXPECT_EQ(f.threshold, 0);
    EXPECT_TRUE(Same(f.reference, ref));
}
