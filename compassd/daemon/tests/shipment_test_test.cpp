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
            EXPECT_EQ(AdjustSelfTest(static_cast<int16_t>(raw), asa), static_cast<int>(std::trunc(exact)))
                << "raw " << raw << " asa " << asa;
        }
    }
}

// A chip that the fake driver serves: registers in reset state and two
// measurements that the test sets.
class ShipmentTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        drv.regs[reg::kWia] = 0x48;
        drv.regs[reg::kInfo] = 0x9A;
        drv.regs[reg::kAsax] = 128;
        drv.regs[reg::kAsay] = 140;
        drv.regs[reg::kAsaz] = 110;
        // The fake answers every data read with the same block: a plausible
        // self-test result that is also a valid single measurement.
        set_mag(1, 10, -20, -300, 0);
    }

    void set_mag(uint8_t st1, int16_t x, int16_t y, int16_t z, uint8_t st2) {
        const int16_t v[3] = {x, y, z};
        drv.mag[0] = st1;
        for (int i = 0; i < 3; ++i) {
            drv.mag[1 + 2 * i] = static_cast<uint8_t>(v[i] & 0xFF);
            drv.mag[2 + 2 * i] = static_cast<uint8_t>((v[i] >> 8) & 0xFF);
        }
        drv.mag[7] = st2;
    }
};

TEST_F(ShipmentTest, PassesAHealthyChipAndWalksTheSequence) {
    // The fake keeps CNTL as written; in fuse-ROM mode it reads 15.
    EXPECT_EQ(RunShipmentTest(), kTestPassed);
    const auto reqs = drv.take();
    std::vector<unsigned long> codes;
    for (const auto& r : reqs) codes.push_back(r.code);
    const unsigned long rx = 0xC004A101, tx = 0x4004A102, mode = 0x4002A103, mag = 0x8008A104;
    EXPECT_EQ(codes, (std::vector<unsigned long>{mode, rx, rx, mode, rx, rx, mode, mode, mag, tx,
                                                 mode, mag, tx}));
    EXPECT_EQ(reqs[9].in[2], 0x40) << "self-test field on";
    EXPECT_EQ(reqs[10].in[0], 8);
    EXPECT_EQ(reqs[12].in[2], 0x00) << "and off again";
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ShipmentTest, OutOfRangeItemsFailTheTest) {
    drv.regs[reg::kAsaz] = 255;
    EXPECT_EQ(RunShipmentTest(), kTestFailed);
    drv.regs[reg::kAsaz] = 110;
    set_mag(1, 10, -20, -99, 0);  // self-test Z too weak (and the single measurement is fine)
    EXPECT_EQ(RunShipmentTest(), kTestFailed);
    set_mag(1, 10, -20, -300, 0x08);  // overflow bit in ST2
    EXPECT_EQ(RunShipmentTest(), kTestFailed);
    set_mag(0, 10, -20, -300, 0);  // data not ready
    EXPECT_EQ(RunShipmentTest(), kTestFailed);
    // ASAX 0 halves the self-test X: -60 raw passes as -30.
    drv.regs[reg::kAsax] = 0;
    set_mag(1, -60, -20, -300, 0);
    EXPECT_EQ(RunShipmentTest(), kTestFailed) << "ASAX 0 fails its own item";
}

TEST_F(ShipmentTest, DeviceFailureAbortsWithItsLine) {
    drv.fail_with[0x8008A104] = EIO;
    EXPECT_EQ(RunShipmentTest(), kTestAborted);
    const auto texts = log.texts("QRND2");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "QRD_GetMagneticData:205 ioctl Error (Input/output error).");
    EXPECT_EQ(texts[1], "FctShipmntTestProcess_Body:524 Error.");
    // The self-test field was never switched on: TxData is not reached.
    for (const auto& r : drv.take()) EXPECT_NE(r.code, 0x4004A102u);
}

}  // namespace
