// The chip behind the driver: register file, modes, fuse ROM, status bits,
// 14-bit output, and the factory shipment test's ranges.
#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <string>
#include <vector>

#include "client.h"

namespace qr5310::test {
namespace {

// Milliseconds become a timespec split into seconds and nanoseconds, e.g. 7.1 ms is {0, 7100000};
// on the virtual clock this sleep is what moves simulation time.
void sleep_ms(double ms) {
    const auto ns = static_cast<long>(ms * 1e6);
    const timespec ts{ns / 1'000'000'000, ns % 1'000'000'000};
    nanosleep(&ts, nullptr);
}

// The 0xEE preset means a failed read returns a recognisable value rather than an uninitialised
// one; the EXPECT records the failure without ending the test.
uint8_t read_reg(Client& c, uint8_t address) {
    uint8_t v = 0xEE;
    EXPECT_EQ(c.rx(address, &v, 1), 0);
    return v;
}

// The virtual clock and zero noise make counts repeatable, so exact equality checks hold.
const std::string kQuiet = "clock virtual\nnoise 0\n";

TEST(Chip, ResetStateIsThePowerOnValues) {
    Rig rig(kQuiet + "chip_info 0x27\n");
    Client c;
    uint8_t r[13];
    // One RxData from 0x00 covers WIA, INFO and the eleven registers after them; each of those
    // must be zero at power-on.
    ASSERT_EQ(c.rx(0x00, r, 13), 0);
    EXPECT_EQ(r[0], 0x48) << "WIA";
    EXPECT_EQ(r[1], 0x27) << "INFO";
    for (int a = 2; a < 13; ++a) EXPECT_EQ(r[a], 0) << "register " << a;
    // I2CDIS lies outside the 13-byte block, so it is read on its own.
    EXPECT_EQ(read_reg(c, 0x0F), 0) << "I2CDIS";
}

TEST(Chip, FuseRomReadsOnlyInFuseRomMode) {
    Rig rig(kQuiet + "fuse_rom 128 140 110\n");
    Client c;
    uint8_t asa[3] = {1, 1, 1};
    // The ones preset into asa show that the read really overwrote them with zeros.
    ASSERT_EQ(c.rx(0x10, asa, 3), 0);
    EXPECT_EQ(asa[0] | asa[1] | asa[2], 0) << "hidden in power-down";
    ASSERT_EQ(c.set_mode(15), 0);
    ASSERT_EQ(c.rx(0x10, asa, 3), 0);
    EXPECT_EQ(asa[0], 128);
    EXPECT_EQ(asa[1], 140);
    EXPECT_EQ(asa[2], 110);
    EXPECT_EQ(read_reg(c, 0x0A), 15) << "CNTL shows the mode";
    // Back in power-down, CNTL reads 0 and the fuse ROM is hidden again.
    ASSERT_EQ(c.set_mode(0), 0);
    EXPECT_EQ(read_reg(c, 0x0A), 0);
    EXPECT_EQ(read_reg(c, 0x11), 0);
}

TEST(Chip, SingleMeasurementConvertsThenPowersDown) {
    Rig rig(kQuiet + "conversion 7.2\n");
    Client c;
    ASSERT_EQ(c.set_mode(1), 0);
    EXPECT_EQ(read_reg(c, 0x02), 0) << "no data while converting";
    EXPECT_EQ(read_reg(c, 0x0A), 1);
    // 7.1 ms is just short of the 7.2 ms conversion, so ST1 is still 0; the next 0.1 ms reaches
    // the end and the chip returns to power-down by itself.
    sleep_ms(7.1);
    EXPECT_EQ(read_reg(c, 0x02), 0);
    sleep_ms(0.1);
    EXPECT_EQ(read_reg(c, 0x0A), 0) << "back in power-down";
    uint8_t first[8], second[8];
    // The first block read sees data-ready and clears it; the second shows the cleared bit while
    // the data registers keep their values.
    ASSERT_EQ(c.measurement(first), 0);
    EXPECT_EQ(first[0], 0x01) << "data ready";
    ASSERT_EQ(c.measurement(second), 0);
    EXPECT_EQ(second[0], 0x00) << "reading the data cleared it";
    for (int i = 1; i < 8; ++i) EXPECT_EQ(first[i], second[i]) << "the data stay";
    EXPECT_EQ(rig.sim->chip().single_measurements(), 1);
}

TEST(Chip, DataReadDuringConversionWaitsForItsEnd) {
    // Also with a conversion longer than the daemon's 10 ms.
    for (const char* ms : {"7.2", "12.5"}) {
        Rig rig(kQuiet + "conversion " + ms + "\n");
        Client c;
        sleep_ms(3);
        // single() reads right after starting the measurement, so the read blocks until the
        // conversion ends and simulation time advances by exactly its length, e.g. 12.5 ms is
        // 12500000 ns.
        const int64_t start = rig.sim->now_ns();
        uint8_t block[8];
        ASSERT_EQ(c.single(block), 0);
        EXPECT_EQ(block[0], 0x01);
        EXPECT_EQ(rig.sim->now_ns() - start, std::llround(std::stod(ms) * 1e6)) << ms;
    }
}

TEST(Chip, StatusBitsTrackReadsAndOverruns) {
    Rig rig(kQuiet);
    Client c;
    uint8_t block[8];
    // Two single measurements 10 ms apart with nothing read between them: ST1 gains the overrun
    // bit beside data-ready.
    ASSERT_EQ(c.set_mode(1), 0);
    sleep_ms(10);
    ASSERT_EQ(c.set_mode(1), 0);
    sleep_ms(10);
    EXPECT_EQ(read_reg(c, 0x02), 0x03) << "the first result was never read: overrun";
    // The block read reports both bits, and afterwards ST1 is clear.
    ASSERT_EQ(c.measurement(block), 0);
    EXPECT_EQ(block[0], 0x03);
    EXPECT_EQ(read_reg(c, 0x02), 0x00);
    // Reading a data register through RxData also clears data-ready.
    ASSERT_EQ(c.set_mode(1), 0);
    sleep_ms(10);
    uint8_t hx[2];
    ASSERT_EQ(c.rx(0x03, hx, 2), 0);
    EXPECT_EQ(read_reg(c, 0x02), 0x00);
}

TEST(Chip, WritableRegistersKeepOnlyWhatTheChipKeeps) {
    Rig rig(kQuiet);
    Client c;
    // Writing all ones to ASTC leaves only bit 6, 0x40.
    ASSERT_EQ(c.tx(0x0C, {0xFF}), 0);
    EXPECT_EQ(read_reg(c, 0x0C), 0x40) << "ASTC keeps bit 6 only";
    ASSERT_EQ(c.tx(0x0C, {0x00}), 0);
    EXPECT_EQ(read_reg(c, 0x0C), 0x00);
    // A two-byte write from 0x00 covers WIA and INFO; neither changes, and the chip counts two
    // read-only writes.
    ASSERT_EQ(c.tx(0x00, {0x11, 0x22}), 0) << "the bus accepts the write";
    EXPECT_EQ(read_reg(c, 0x00), 0x48) << "WIA is read-only";
    EXPECT_EQ(read_reg(c, 0x01), 0x01) << "so is INFO";
    EXPECT_EQ(rig.sim->chip().writes_to_read_only(), 2);
    ASSERT_EQ(c.tx(0x0A, {15}), 0) << "CNTL through TxData sets the mode";
    EXPECT_EQ(read_reg(c, 0x0A), 15);
    ASSERT_EQ(c.tx(0x0A, {0}), 0);
    // From power-down, 3 is not a mode the chip knows: CNTL stays 0 and the write is counted as
    // ignored.
    ASSERT_EQ(c.tx(0x0A, {3}), 0);
    EXPECT_EQ(read_reg(c, 0x0A), 0) << "an unknown mode is ignored";
    EXPECT_EQ(rig.sim->chip().ignored_mode_writes(), 1);
}

// Field along the handset's top edge only: flat, top edge north, no
// inclination; the chip's y-axis (mounting 1) then sees the whole field.
TEST(Chip, CountsFollowTheFieldAndTheFuseRomUndoesTheAxisSensitivity) {
    {
        // 50 uT at 0.6 uT per count is 83.3 counts, read as 83; the x and z axes see nothing.
        Rig rig(kQuiet + "field 50000 0\n");
        Client c;
        uint8_t block[8];
        ASSERT_EQ(c.single(block), 0);
        EXPECT_EQ(axis_counts(block, 1), 83) << "50 uT at 0.6 uT per count";
        EXPECT_EQ(axis_counts(block, 0), 0);
        EXPECT_EQ(axis_counts(block, 2), 0);
    }

    // Each axis's sensitivity is off by what its fuse-ROM byte says;
    // adjusting by (asa + 128) / 256 gives the field back.
    for (const int asa : {0, 60, 128, 200, 255}) {
        const std::string a = std::to_string(asa);
        // Inclination, hard iron and a tilted pose give all three axes field, so every axis's
        // adjustment is tested.
        Rig r(kQuiet + "field 50000 45\nhard_iron 120 -70 33\nfuse_rom " + a + " " + a + " " + a +
              "\nstart 30 -20 10\n");
        Client d;
        uint8_t b[8];
        ASSERT_EQ(d.single(b), 0);
        // The simulator's field in chip axes at 0.0072 s of simulation time is the reference.
        const Vec3 truth = r.sim->handset().field_in_chip(0.0072);
        for (int axis = 0; axis < 3; ++axis) {
            const double adjusted_ut = axis_counts(b, axis) * (asa + 128) / 256.0 * 0.6;
            // The bound is half an adjusted count, the rounding limit: asa 0 gives 0.3 uT per
            // count and 0.15 uT tolerance, asa 255 gives about 0.898 and 0.449; the 1e-9 absorbs
            // floating-point error.
            const double per_count = 0.6 * (asa + 128) / 256.0;
            EXPECT_NEAR(adjusted_ut, truth[axis], per_count / 2 + 1e-9)
                << "asa " << asa << " axis " << axis;
        }
    }
}

TEST(Chip, FullScaleIs8190CountsWithTheOverflowBit) {
    // 4900 uT is 8166.7 counts: inside; 6000 uT is beyond.
    uint8_t b[8];
    {
        // 4900 / 0.6 = 8166.7 rounds to 8167, below the 8190 limit, so ST2 stays clear.
        Rig inside(kQuiet + "field 0 0\nat 0 magnet 4900 -4900 0\n");
        Client c;
        ASSERT_EQ(c.single(b), 0);
        EXPECT_EQ(axis_counts(b, 0), 8167);
        EXPECT_EQ(axis_counts(b, 1), -8167);
        EXPECT_EQ(b[7], 0x00);
    }
    // 6000 uT is 10000 counts, clamped to 8190 and -8190 with the overflow bit set; z at 10 uT is
    // 16.7 counts and reads 17, so counts are rounded, not truncated.
    Rig beyond(kQuiet + "field 0 0\nat 0 magnet 6000 -6000 10\n");
    Client d;
    ASSERT_EQ(d.single(b), 0);
    EXPECT_EQ(axis_counts(b, 0), 8190);
    EXPECT_EQ(axis_counts(b, 1), -8190);
    EXPECT_EQ(axis_counts(b, 2), 17);
    EXPECT_EQ(b[7], 0x08) << "sensor overflow";
}

// The factory shipment test run as a client: each item with its range.
struct Item {
    std::string name;
    int value, lower, upper;
};

// The order matters: the ASA bytes read in fuse-ROM mode feed the self-test adjustment. 13 reset
// items, 3 ASA, WR_CNTL, 5 single-measurement and 5 self-test items make 27.
std::vector<Item> shipment_test(Client& c) {
    std::vector<Item> items;
    // check only records; judging is left to failed_items so a test sees every failing item at
    // once.
    auto check = [&](const std::string& name, int v, int lo, int hi) {
        items.push_back({name, v, lo, hi});
    };
    EXPECT_EQ(c.set_mode(0), 0);
    uint8_t r[13];
    EXPECT_EQ(c.rx(0x00, r, 13), 0);
    check("RST_WIA", r[0], 72, 72);
    check("RST_INFO", r[1], 0, 255);
    const char* names[] = {"RST_ST1", "RST_HXL", "RST_HXH", "RST_HYL", "RST_HYH",
                           "RST_HZL", "RST_HZH", "RST_ST2", "RST_CNTL"};
    // The nine names are the registers from 0x02 to 0x0A, r[2] onward.
    for (int i = 0; i < 9; ++i) check(names[i], r[2 + i], 0, 0);
    check("RST_ASTC", r[12], 0, 0);
    uint8_t dis = 0xEE;
    EXPECT_EQ(c.rx(0x0F, &dis, 1), 0);
    check("RST_I2CDIS", dis, 0, 0);
    EXPECT_EQ(c.set_mode(15), 0);
    uint8_t asa[3];
    EXPECT_EQ(c.rx(0x10, asa, 3), 0);
    check("ASAX", asa[0], 1, 254);
    check("ASAY", asa[1], 1, 254);
    check("ASAZ", asa[2], 1, 254);
    // CNTL is read while still in fuse-ROM mode, where it must show 15, before returning to
    // power-down.
    uint8_t cntl = 0;
    EXPECT_EQ(c.rx(0x0A, &cntl, 1), 0);
    EXPECT_EQ(c.set_mode(0), 0);
    check("WR_CNTL", cntl, 15, 15);
    uint8_t b[8];
    EXPECT_EQ(c.set_mode(1), 0);
    EXPECT_EQ(c.measurement(b), 0);  // at once: the read waits for the data
    check("SNG_ST1", b[0], 1, 1);
    // The ±8187 bounds lie inside the ±8190 clamp, so a clamped axis fails.
    check("SNG_HX", axis_counts(b, 0), -8187, 8187);
    check("SNG_HY", axis_counts(b, 1), -8187, 8187);
    check("SNG_HZ", axis_counts(b, 2), -8187, 8187);
    check("SNG_ST2", b[7], 0, 0);
    EXPECT_EQ(c.tx(0x0C, {0x40}), 0);
    // ASTC bit 6 is set before mode 8 takes the reading checked as the SLF items.
    EXPECT_EQ(c.set_mode(8), 0);
    EXPECT_EQ(c.measurement(b), 0);
    check("SLF_ST1", b[0], 1, 1);
    const char* st[] = {"SLF_REVSHX", "SLF_REVSHY", "SLF_REVSHZ"};
    const int lo[] = {-50, -50, -500}, hi[] = {50, 50, -100};
    for (int axis = 0; axis < 3; ++axis) {
        // 0.5 * 0.0078125 is 1/256, so the factor is 1 + (asa - 128) / 256 in float: asa 140 gives
        // 1.046875, and -100 counts become -104.6875, truncated to -104 by the cast.
        const float factor = 1.0f + ((asa[axis] - 128) * 0.5f) * 0.0078125f;
        const auto adjusted =
            static_cast<int16_t>(static_cast<float>(axis_counts(b, axis)) * factor);
        check(st[axis], adjusted, lo[axis], hi[axis]);
    }
    check("SLF_ST2", b[7], 0, 0);
    // ASTC is cleared again after the self-test.
    EXPECT_EQ(c.tx(0x0C, {0x00}), 0);
    return items;
}

// Each out-of-range item is written as name=value and a space, in run order; an empty string means
// every item passed, so one EXPECT_EQ checks a whole run.
std::string failed_items(const std::vector<Item>& items) {
    std::string out;
    for (const Item& i : items) {
        if (i.value < i.lower || i.value > i.upper) {
            out += i.name + "=" + std::to_string(i.value) + " ";
        }
    }
    return out;
}

TEST(FactoryTest, ChipPassesEveryRangeInEveryFieldAndPose) {
    const char* fields[] = {"default", "weak", "strong"};
    const char* fuse[] = {"128 128 128", "128 140 110", "1 254 77", "254 1 200"};
    const char* poses[] = {"0 0 0", "123 -60 45", "270 170 -80"};
    for (const char* f : fields) {
        for (const char* a : fuse) {
            for (const char* p : poses) {
                // 3 fields, 4 fuse-ROM triples including the extremes 1 and 254, and 3 poses make
                // 36 runs; noise is left on here.
                Rig rig(std::string("clock virtual\nfield ") + f + "\nfuse_rom " + a +
                        "\nhard_iron 32.5 -18 41\nstart " + p + "\n");
                Client c;
                const std::vector<Item> items = shipment_test(c);
                EXPECT_EQ(items.size(), 27u);
                EXPECT_EQ(failed_items(items), "") << f << " / " << a << " / " << p;
            }
        }
    }
}

TEST(FactoryTest, ABadChipFailsTheRightItems) {
    {
        // 0 and 255 fall outside 1..254 while 128 passes, so exactly two ASA items fail.
        Rig rig("clock virtual\nfuse_rom 0 255 128\n");
        Client c;
        EXPECT_EQ(failed_items(shipment_test(c)), "ASAX=0 ASAY=255 ");
    }
    {
        // A weak test coil; and one that shows the outside field too.
        Rig rig("clock virtual\nnoise 0\nselftest_field 0 0 -30\n");
        Client c;
        // The weak coil reads -50 counts on z, above that axis's upper bound of -100.
        EXPECT_EQ(failed_items(shipment_test(c)), "SLF_REVSHZ=-50 ");
    }
    {
        // With selftest_ambient the outside 50 uT along y is added to the coil's reading, taking
        // SLF_REVSHY past its bound of 50.
        Rig rig("clock virtual\nnoise 0\nfield 50000 0\nselftest_ambient yes\n");
        Client c;
        EXPECT_EQ(failed_items(shipment_test(c)), "SLF_REVSHY=77 ") << "-6 + 83 counts";
    }
    {
        Rig rig("clock virtual\noverflow samples 1\n");
        Client c;
        // Only the single measurement's ST2 shows the overflow bit, 8; the self-test's ST2 stays
        // 0.
        EXPECT_EQ(failed_items(shipment_test(c)), "SNG_ST2=8 ");
    }
}

}  // namespace
}  // namespace qr5310::test
