#include "shipment_test.h"

#include <cstring>

#include "device.h"
#include "report.h"

namespace compassd {
namespace {

constexpr const char* kBody = "FctShipmntTestProcess_Body";

int16_t Field(const uint8_t* low_high) {
    return static_cast<int16_t>(static_cast<uint16_t>(low_high[0] | (low_high[1] << 8)));
}

}  // namespace

int16_t CheckTestItem(const char* number, const char* name, int value, int lower, int16_t upper,
                      int16_t* overall) {
    bool pass;
    if (number == nullptr &&
        (std::strncmp(name, "START", 5) == 0 || std::strncmp(name, "END", 3) == 0)) {
        pass = true;
    } else {
        pass = lower <= value && value <= upper;
    }
    if (*overall != kTestAborted) {
        *overall = (*overall == kTestPassed && pass) ? kTestPassed : kTestFailed;
    }
    return pass ? 1 : -1;
}

int16_t AdjustSelfTest(int16_t raw, int asa) {
    const float factor = 1.0f + (static_cast<float>(asa - 128) * 0.5f) * 0.0078125f;
    return static_cast<int16_t>(static_cast<int>(static_cast<float>(raw) * factor));
}

int16_t FctShipmntTestProcess_Body() {
    int16_t overall = kTestPassed;
    uint8_t regs[13];
    uint8_t byte[1];
    uint8_t asa[3];
    uint8_t data[8];

    if (QRD_SetMode(kModePowerDown) == 0) return ReportStepError(kBody, 427), kTestAborted;
    if (QRD_RxData(0x00, regs, 13) == 0) return ReportStepError(kBody, 443), kTestAborted;
    CheckTestItem("1-3", "RST_WIA", regs[0x00], 0x48, 0x48, &overall);
    CheckTestItem("1-4", "RST_INFO", regs[0x01], 0, 255, &overall);
    CheckTestItem("1-5", "RST_ST1", regs[0x02], 0, 0, &overall);
    CheckTestItem("1-6", "RST_HXL", regs[0x03], 0, 0, &overall);
    CheckTestItem("1-7", "RST_HXH", regs[0x04], 0, 0, &overall);
    CheckTestItem("1-8", "RST_HYL", regs[0x05], 0, 0, &overall);
    CheckTestItem("1-9", "RST_HYH", regs[0x06], 0, 0, &overall);
    CheckTestItem("1-10", "RST_HZL", regs[0x07], 0, 0, &overall);
    CheckTestItem("1-11", "RST_HZH", regs[0x08], 0, 0, &overall);
    CheckTestItem("1-12", "RST_ST2", regs[0x09], 0, 0, &overall);
    CheckTestItem("1-13", "RST_CNTL", regs[0x0A], 0, 0, &overall);
    CheckTestItem("1-14", "RST_ASTC", regs[0x0C], 0, 0, &overall);

    if (QRD_RxData(0x0F, byte, 1) == 0) return ReportStepError(kBody, 464), kTestAborted;
    CheckTestItem("1-15", "RST_I2CDIS", byte[0], 0, 0, &overall);

    if (QRD_SetMode(kModeFuseRom) == 0) return ReportStepError(kBody, 475), kTestAborted;
    if (QRD_RxData(0x10, asa, 3) == 0) return ReportStepError(kBody, 481), kTestAborted;
    CheckTestItem("1-17", "ASAX", asa[0], 1, 254, &overall);
    CheckTestItem("1-18", "ASAY", asa[1], 1, 254, &overall);
    CheckTestItem("1-19", "ASAZ", asa[2], 1, 254, &overall);

    if (QRD_RxData(0x0A, byte, 1) == 0) return ReportStepError(kBody, 495), kTestAborted;
    if (QRD_SetMode(kModePowerDown) == 0) return ReportStepError(kBody, 501), kTestAborted;
    CheckTestItem("1-20", "WR_CNTL", byte[0], 15, 15, &overall);

    if (QRD_SetMode(kModeSingle) == 0) return ReportStepError(kBody, 515), kTestAborted;
    if (QRD_GetMagneticData(data) == 0) return ReportStepError(kBody, 524), kTestAborted;
    CheckTestItem("2-3", "SNG_ST1", data[0], 1, 1, &overall);
    CheckTestItem("2-4", "SNG_HX", Field(data + 1), -8187, 8187, &overall);
    CheckTestItem("2-6", "SNG_HY", Field(data + 3), -8187, 8187, &overall);
    CheckTestItem("2-8", "SNG_HZ", Field(data + 5), -8187, 8187, &overall);
    CheckTestItem("2-10", "SNG_ST2", data[7], 0, 0, &overall);

    const uint8_t self_test_on = 0x40;
    if (QRD_TxData(0x0C, &self_test_on, 1) == 0) return ReportStepError(kBody, 542), kTestAborted;
    if (QRD_SetMode(kModeSelfTest) == 0) return ReportStepError(kBody, 548), kTestAborted;
    if (QRD_GetMagneticData(data) == 0) return ReportStepError(kBody, 557), kTestAborted;
    CheckTestItem("2-14", "SLF_ST1", data[0], 1, 1, &overall);
    CheckTestItem("2-15", "SLF_REVSHX", AdjustSelfTest(Field(data + 1), asa[0]), -50, 50, &overall);
    CheckTestItem("2-17", "SLF_REVSHY", AdjustSelfTest(Field(data + 3), asa[1]), -50, 50, &overall);
    CheckTestItem("2-19", "SLF_REVSHZ", AdjustSelfTest(Field(data + 5), asa[2]), -500, -100,
                  &overall);
    CheckTestItem("2-21", "SLF_ST2", data[7], 0, 0, &overall);

    const uint8_t self_test_off = 0x00;
    if (QRD_TxData(0x0C, &self_test_off, 1) == 0) return ReportStepError(kBody, 602), kTestAborted;
    return overall;
}

int16_t RunShipmentTest() {
    int16_t overall = kTestPassed;
    CheckTestItem(nullptr, "START", 0, 0, 0, &overall);
    overall = FctShipmntTestProcess_Body();
    CheckTestItem(nullptr, "END", 0, 0, 0, &overall);
    return overall;
}

}  // namespace compassd
