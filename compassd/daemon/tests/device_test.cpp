/*
 * Tests the device layer's calls to the QR5310 driver one at a time against the simulator. Each
 * test sets the driver's behaviour with serve(), calls the layer directly on the node the fixture
 * opened, then compares the requests the simulator served, taken with take(), and the texts the
 * layer logged. The checks cover buffer packing and size limits, the width of each argument, the
 * exact text of each failure report, where those reports go in console mode, and what happens once
 * the node is closed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../device.h"
#include "../qr5310_registers.h"
#include "../report.h"
#include "driver_fixture.h"
#include "qr5310/abi.h"

using namespace compassd;

namespace {

class Device : public DriverTest {
protected:
    // Every text logged under the daemon's tag, not only failures, so a test expecting no reports
    // compares the whole list.
    std::vector<std::string> errors() const { return lines(); }
};

TEST_F(Device, TransfersUseTheSixteenByteBuffer) {
    const uint8_t data[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    serve("fuse_rom 160 161 174\n");
    // 14 data bytes plus the address byte give the count of 15 in byte 0; the data then fills
    // bytes 2 to 15, so the last byte holds data[13], which is 14.
    ASSERT_EQ(QRD_TxData(0x0C, data, 14), 1);
    auto reqs = take();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].request, 0x4004A102u);
    ASSERT_EQ(reqs[0].in.size(), 16u);
    EXPECT_EQ(reqs[0].in[0], 15) << "count is data length + address byte";
    EXPECT_EQ(reqs[0].in[1], 0x0C);
    EXPECT_EQ(reqs[0].in[15], 14);
    EXPECT_EQ(reqs[0].error, 0);

    // Fifteen registers from HXH to ASAZ, the fuse ROM readable: its last
    // byte lands in the caller's last place.
    ASSERT_EQ(QRD_SetMode(kModeFuseRom), 1);
    uint8_t got[15];
    // The reply has the same layout: register HXH lands in got[0], and the three fuse-ROM bytes
    // from the scenario land in got[12] to got[14].
    ASSERT_EQ(QRD_RxData(reg::kHxh, got, 15), 1);
    reqs = take();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].request, 0xC004A101u);
    ASSERT_EQ(reqs[1].in.size(), 16u);
    EXPECT_EQ(reqs[1].in[0], 15);
    EXPECT_EQ(reqs[1].in[1], reg::kHxh);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[reg::kCntl - reg::kHxh], kModeFuseRom);
    EXPECT_EQ(got[12], 160);
    EXPECT_EQ(got[13], 161);
    EXPECT_EQ(got[14], 174);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Device, OversizedTransfersAreRefusedBeforeTheDriver) {
    uint8_t data[16];
    std::memset(data, 0x55, sizeof data);
    // 15 data bytes would need 17 buffer bytes (count, address, data), one more than 16; a read
    // may ask for at most 15.
    EXPECT_EQ(QRD_TxData(0x00, data, 15), 0);
    EXPECT_EQ(QRD_RxData(0x00, data, 16), 0);
    EXPECT_EQ(data[0], 0) << "the caller's bytes are zeroed before the size check";
    EXPECT_EQ(data[15], 0);
    // Nothing reached the simulator: both calls were refused before any ioctl.
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(errors(), (std::vector<std::string>{"QRD_TxData: Tx size is too large.",
                                                  "QRD_RxData: Rx size is too large."}));
}

TEST_F(Device, ArgumentsHaveTheDriversSizes) {
    // Lying flat, the right edge 0.2865 degrees down: at 1000 counts per g
    // the accelerometer reads 1000 sin(-0.2865 deg) = -5.0 on x, 1000 on z.
    serve(
        "layout_byte 255\ndelays 0.000001 20 -1\naccel_scale 1000\nstart 0 0 -0.2865\nat 0 open\n");
    ASSERT_EQ(QRD_SetMode(kModeSingle), 1);
    int16_t layout = 0;
    ASSERT_EQ(QRD_GetLayout(&layout), 1);
    EXPECT_EQ(layout, 255) << "the byte is zero-extended";
    int64_t delay[3] = {};
    ASSERT_EQ(QRD_GetDelay(delay), 1);
    // The scenario's delays are in seconds and come back in nanoseconds: 0.000001 s is 1, 20 ms is
    // 20'000'000, and -1 passes unchanged.
    EXPECT_EQ(delay[0], 1);
    EXPECT_EQ(delay[1], 20'000'000);
    EXPECT_EQ(delay[2], -1);
    Vec16 acc{};
    ASSERT_EQ(AOT_GetAccelerationData(&acc), 1);
    EXPECT_EQ(acc.x, -5);
    EXPECT_EQ(acc.z, 1000);
    ResultRecord rec{};
    rec.selector = 6;
    // -5760 is 0xFFFFE980 as an int32, so its little-endian bytes begin with 0x80 and end with
    // 0xFF; at 64 per degree that is -90 degrees.
    rec.roll = -5760;
    QRD_SetYPR(&rec);
    int32_t status = 0;
    ASSERT_EQ(QRD_GetOpenStatus(&status), 1);
    EXPECT_EQ(status, 1);

    const auto reqs = take();
    ASSERT_EQ(reqs.size(), 6u);
    for (const auto& r : reqs) EXPECT_EQ(r.error, 0) << qr5310::request_name(r.request);
    EXPECT_EQ(reqs[0].request, 0x4002A103u);
    EXPECT_EQ(reqs[0].in, std::vector<uint8_t>{1}) << "SetMode passes one byte";
    EXPECT_EQ(reqs[4].request, 0x4030A105u);
    ASSERT_EQ(reqs[4].in.size(), 48u);
    EXPECT_EQ(reqs[4].in[0], 6);
    EXPECT_EQ(reqs[4].in[44], 0x80) << "roll, little-endian int32 at offset 44";
    EXPECT_EQ(reqs[4].in[47], 0xFF);
    const auto published = sim->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].record.roll, -5760);
}

TEST_F(Device, FailedIoctlIsReportedWithItsLineAndReason) {
    serve("fail GetMagneticData calls 1- EIO\nfail SetYPR calls 1- ENODEV\n");
    uint8_t data[8];
    std::memset(data, 0x77, sizeof data);
    EXPECT_EQ(QRD_GetMagneticData(data), 0);
    // The output buffer is cleared before the ioctl, so a failed read leaves zeros, not stale
    // data.
    EXPECT_EQ(data[7], 0) << "zeroed even when the read fails";
    ResultRecord rec{};
    QRD_SetYPR(&rec);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"QRD_GetMagneticData:205 ioctl Error (Input/output error).",
                                        "QRD_SetYPR:223 ioctl Error (No such device)."}));
}

TEST_F(Device, ConsoleModeSendsErrorFamiliesToStandardError) {
    serve("fail SetMode calls 1- EIO\n");
    g_console = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QRD_SetMode(0), 0);
    QRD_DeinitDevice();
    EXPECT_EQ(QRD_SetMode(0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    g_console = 0;
    // Only the ioctl report goes to standard error, with a newline added; the second call's
    // closed-node report stays in the log.
    EXPECT_EQ(err, "QRD_SetMode:264 ioctl Error (Input/output error).\n");
    // Everything else stays in the log.
    EXPECT_EQ(errors(), std::vector<std::string>{"QRD_SetMode: Device file is not opened."});
}

TEST_F(Device, ClosedNodeIsCheckedOnlyWhereTheLayerChecks) {
    QRD_DeinitDevice();
    uint8_t data[8];
    int64_t delay[3];
    int16_t layout;
    int32_t status;
    EXPECT_EQ(QRD_GetMagneticData(data), 0);
    EXPECT_EQ(QRD_GetDelay(delay), 0);
    EXPECT_EQ(QRD_GetLayout(&layout), 0);
    // The three calls before this one check the descriptor and never reach the driver, so take()
    // stays empty; GetCloseStatus issues the ioctl on the closed descriptor and gets EBADF.
    EXPECT_EQ(QRD_GetCloseStatus(&status), 0) << "no check: the ioctl itself fails";
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "QRD_GetMagneticData: Device file is not opened.",
                            "QRD_GetDelay: Device file is not opened.\n",
                            "QRD_GetLayout: Device file is not opened.",
                            "QRD_GetCloseStatus:243 ioctl Error (Bad file descriptor)."}));
    EXPECT_TRUE(take().empty());
}

TEST_F(Device, InitOpensOnceAndReportsAMissingNode) {
    // The fixture has already opened the node; a second init still succeeds, and later calls go
    // through the first descriptor.
    EXPECT_EQ(QRD_InitDevice(), 1);
    EXPECT_EQ(QRD_SetMode(0), 1) << "still the first descriptor";
    QRD_DeinitDevice();
    sim->detach();
    EXPECT_EQ(QRD_InitDevice(), 0);
    EXPECT_EQ(errors().back(), "QRD_InitDevice:54 open Error (No such file or directory).");
}

}  // namespace
