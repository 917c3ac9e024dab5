#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "../device.h"
#include "../qr5310_registers.h"
#include "../report.h"
#include "../shipment_test.h"
#include "driver_fixture.h"

using namespace compassd;

namespace {

TEST(ShipmentItems, RangeAndOverallFolding) {
    int16_t overall = kTestPassed;
    EXPECT_EQ(CheckTestItem("1-17", "ASAX", 1, 1, 254, &overall), 1);
    EXPECT_EQ(CheckTestItem("1-17", "ASAX", 254, 1, 254, &overall), 1);
    EXPECT_EQ(overall, kTestPassed);
    EXPECT_EQ(CheckTestItem("1-17", "ASAX", 0, 1, 254, &overall), -1);
    EXPECT_EQ(overall, kTestFailed);
    EXPECT_EQ(CheckTestItem("1-18", "ASAY", 100, 1, 254, &overall), 1);
    EXPECT_EQ(overall, kTestFailed) << "a failure is for good";
    int16_t aborted = kTestAborted;
    EXPECT_EQ(CheckTestItem("1-19", "ASAZ", 255, 1, 254, &aborted), -1);
    EXPECT_EQ(aborted, kTestAborted) << "an aborted test stays aborted";
    int16_t start = kTestPassed;
    EXPECT_EQ(CheckTestItem(nullptr, "START", 99, 0, 0, &start), 1);
    EXPECT_EQ(CheckTestItem(nullptr, "ENDING", 99, 0, 0, &start), 1);
    EXPECT_EQ(CheckTestItem("x", "START", 99, 0, 0, &start), -1) << "markers need a null number";
}

TEST(ShipmentItems, SelfTestAdjustmentMatchesFloatReference) {
    EXPECT_EQ(AdjustSelfTest(-60, 128), -60);
    EXPECT_EQ(AdjustSelfTest(-60, 0), -30);
    EXPECT_EQ(AdjustSelfTest(-300, 128), -300);
    for (int asa = 0; asa <= 255; ++asa) {
        for (int raw : {-8190, -501, -99, -1, 0, 1, 37, 50, 8190}) {
            const double exact = raw * (1.0 + (asa - 128) / 256.0);
            EXPECT_EQ(AdjustSelfTest(static_cast<int16_t>(raw), asa),
                      static_cast<int>(std::trunc(exact)))
                << "raw " << raw << " asa " << asa;
        }
    }
}

// A simulated chip after power-on with its own fuse ROM; the Earth's field
// gives the single measurement, the internal test field (about 4, -6, -300
// adjusted counts) the self-test. A test adds scenario lines for a bad chip.
class ShipmentTest : public DriverTest {
protected:
    static constexpr const char* kChip = "chip_info 154\nfuse_rom 128 140 110\n";
    void SetUp() override {
        DriverTest::SetUp();
        serve(kChip);
    }
    void chip(const std::string& more) { serve(kChip + more); }
};

TEST_F(ShipmentTest, PassesAHealthyChipAndWalksTheSequence) {
    EXPECT_EQ(RunShipmentTest(), kTestPassed);
    const auto reqs = take();
    std::vector<unsigned long> codes;
    for (const auto& r : reqs) {
        codes.push_back(r.request);
        EXPECT_EQ(r.error, 0) << qr5310::request_name(r.request);
    }
    const unsigned long rx = 0xC004A101, tx = 0x4004A102, mode = 0x4002A103, mag = 0x8008A104;
    EXPECT_EQ(codes, (std::vector<unsigned long>{mode, rx, rx, mode, rx, rx, mode, mode, mag, tx,
                                                 mode, mag, tx}));
    ASSERT_EQ(reqs.size(), 13u);
    EXPECT_EQ(reqs[9].in[2], 0x40) << "self-test field on";
    EXPECT_EQ(reqs[10].in[0], 8);
    EXPECT_EQ(reqs[12].in[2], 0x00) << "and off again";
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(sim->chip().mode_changes_without_power_down(), 0);
}

TEST_F(ShipmentTest, OutOfRangeItemsFailTheTest) {
    struct Case {
        const char* lines;  // added to the healthy chip's
        int16_t result;
        const char* why;
    };
    const Case cases[] = {
        {"fuse_rom 128 140 255\n", kTestFailed, "ASAZ 255"},
        // -59 uT is about -98 adjusted counts, the limit -100; the single
        // measurement is fine.
        {"selftest_field 2.4 -3.6 -59\n", kTestFailed, "self-test Z too weak"},
        {"overflow samples 1-\n", kTestFailed, "overflow bit in ST2"},
        {"data_error samples 1-\n", kTestFailed, "data-error bit in ST2"},
        {"not_ready samples 1-\n", kTestFailed, "data not ready"},
        // ASAX 0 halves the sensitivity: -18 uT reads -60 raw, -30 adjusted,
        // inside the self-test's range, so only ASAX's own item fails ...
        {"fuse_rom 0 140 110\nselftest_field -18 -3.6 -180\n", kTestFailed, "ASAX 0"},
        // ... as the same field with a usable ASAX shows.
        {"fuse_rom 1 140 110\nselftest_field -18 -3.6 -180\n", kTestPassed, "ASAX 1"},
    };
    for (const Case& c : cases) {
        chip(c.lines);
        EXPECT_EQ(RunShipmentTest(), c.result) << c.why;
    }
}

TEST_F(ShipmentTest, DeviceFailureAbortsWithItsLine) {
    chip("fail GetMagneticData calls 1- EIO\n");
    EXPECT_EQ(RunShipmentTest(), kTestAborted);
    const auto texts = log.texts("QRND2");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "QRD_GetMagneticData:205 ioctl Error (Input/output error).");
    EXPECT_EQ(texts[1], "FctShipmntTestProcess_Body:524 Error.");
    // The self-test field was never switched on: TxData is not reached.
    for (const auto& r : take()) EXPECT_NE(r.request, 0x4004A102u);
}

}  // namespace
