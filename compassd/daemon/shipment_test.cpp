/*
 * Runs the shipment test as two table passes: kSteps drives the chip in order, each read landing
 * at its register's address in the image of its moment, and only when every step succeeded does
 * kItems check values taken from those images. A failed step reports its site and returns
 * kTestAborted before any item is checked. CheckTestItem folds each item into one overall result,
 * and RunShipmentTest frames the body with START and END markers.
 */
#include "shipment_test.h"

#include <cstring>

#include "device.h"
#include "qr5310_registers.h"
#include "report.h"

namespace compassd {
namespace {

// The test reads the chip at four moments; each read lands at its register's
// address in the image of that moment.
enum Moment : uint8_t { kAfterReset, kInFuseRomMode, kSingleResult, kSelfTestResult, kMoments };
using RegisterImages = uint8_t[kMoments][reg::kAsaz + 1];

// The device steps, in order. Any failure aborts the test with its report.
struct TestStep {
    // kResult fetches the result through QRD_GetMagneticData, writing from the image's ST1 address
    // so ST1, HXL..HZH and ST2 land at their own addresses.
    enum Kind : uint8_t { kSetMode, kRead, kWrite, kResult } kind;
    uint8_t value;  // kSetMode: the mode; kRead, kWrite: the register
    // For kWrite the address of count is passed as a one-byte buffer, so the byte written is
    // stored here.
    uint8_t count;  // kRead: bytes; kWrite: the byte written
    Moment into;    // kRead, kResult: the image that receives the bytes
    ReportSite at;
};
// Order matters: CNTL is read while in fuse-ROM mode so item 1-20 sees kModeFuseRom, and ASTC's
// self-test bit is set before the self-test conversion and cleared after its result.
constexpr TestStep kSteps[] = {
    {TestStep::kSetMode, reg::kModePowerDown, 0, kAfterReset, site::kTestPowerDown},
    {TestStep::kRead, reg::kWia, reg::kResetBlockSize, kAfterReset, site::kTestResetRegisters},
    {TestStep::kRead, reg::kI2cDis, 1, kAfterReset, site::kTestI2cDisable},
    {TestStep::kSetMode, reg::kModeFuseRom, 0, kInFuseRomMode, site::kTestFuseRomMode},
    {TestStep::kRead, reg::kAsax, reg::kFuseRomSize, kInFuseRomMode, site::kTestFuseRomRead},
    {TestStep::kRead, reg::kCntl, 1, kInFuseRomMode, site::kTestControlRead},
    {TestStep::kSetMode, reg::kModePowerDown, 0, kInFuseRomMode, site::kTestPowerDownAfterFuseRom},
    {TestStep::kSetMode, reg::kModeSingle, 0, kSingleResult, site::kTestSingleMode},
    {TestStep::kResult, 0, 0, kSingleResult, site::kTestSingleRead},
    {TestStep::kWrite, reg::kAstc, reg::kAstcSelfTest, kSelfTestResult, site::kTestSelfTestOn},
    {TestStep::kSetMode, reg::kModeSelfTest, 0, kSelfTestResult, site::kTestSelfTestMode},
    {TestStep::kResult, 0, 0, kSelfTestResult, site::kTestSelfTestRead},
    {TestStep::kWrite, reg::kAstc, 0x00, kSelfTestResult, site::kTestSelfTestOff},
};

// Returns the device call's 1 or 0.
int16_t RunStep(const TestStep& step, RegisterImages* images) {
    uint8_t* image = (*images)[step.into];
    switch (step.kind) {
        case TestStep::kSetMode:
            return QRD_SetMode(step.value);
        case TestStep::kRead:
            // The reset block fills 0x00..0x0C, I2CDIS lands at 0x0F and the fuse ROM at
            // 0x10..0x12, all inside the 19-byte image.
            return QRD_RxData(step.value, image + step.value, step.count);
        case TestStep::kWrite:
            return QRD_TxData(step.value, &step.count, 1);
        case TestStep::kResult:
            return QRD_GetMagneticData(image + reg::kSt1);
    }
    // Reached only for a kind outside the enum, which counts as a failed step.
    return 0;
}

// The items, checked in this order once every step succeeded. An item on a
// field's low register (HXL, HYL, HZL) takes the 16-bit field; in the
// self-test result it is also corrected by that axis's fuse-ROM byte.
struct TestItem {
    const char* number;
    const char* name;
    Moment moment;
    uint8_t reg;
    int lower;
    int16_t upper;
};
// INFO accepts any byte; the self-test Z range lies wholly below zero and is checked after the
// fuse-ROM correction.
constexpr TestItem kItems[] = {
    {"1-3", "RST_WIA", kAfterReset, reg::kWia, reg::kWiaQr5310, reg::kWiaQr5310},
    {"1-4", "RST_INFO", kAfterReset, reg::kInfo, 0, 255},
    {"1-5", "RST_ST1", kAfterReset, reg::kSt1, 0, 0},
    {"1-6", "RST_HXL", kAfterReset, reg::kHxl, 0, 0},
    {"1-7", "RST_HXH", kAfterReset, reg::kHxh, 0, 0},
    {"1-8", "RST_HYL", kAfterReset, reg::kHyl, 0, 0},
    {"1-9", "RST_HYH", kAfterReset, reg::kHyh, 0, 0},
    {"1-10", "RST_HZL", kAfterReset, reg::kHzl, 0, 0},
    {"1-11", "RST_HZH", kAfterReset, reg::kHzh, 0, 0},
    {"1-12", "RST_ST2", kAfterReset, reg::kSt2, 0, 0},
    {"1-13", "RST_CNTL", kAfterReset, reg::kCntl, 0, 0},
    {"1-14", "RST_ASTC", kAfterReset, reg::kAstc, 0, 0},
    {"1-15", "RST_I2CDIS", kAfterReset, reg::kI2cDis, 0, 0},
    {"1-17", "ASAX", kInFuseRomMode, reg::kAsax, 1, 254},
    {"1-18", "ASAY", kInFuseRomMode, reg::kAsay, 1, 254},
    {"1-19", "ASAZ", kInFuseRomMode, reg::kAsaz, 1, 254},
    {"1-20", "WR_CNTL", kInFuseRomMode, reg::kCntl, reg::kModeFuseRom, reg::kModeFuseRom},
    {"2-3", "SNG_ST1", kSingleResult, reg::kSt1, reg::kSt1DataReady, reg::kSt1DataReady},
    {"2-4", "SNG_HX", kSingleResult, reg::kHxl, -8187, 8187},
    {"2-6", "SNG_HY", kSingleResult, reg::kHyl, -8187, 8187},
    {"2-8", "SNG_HZ", kSingleResult, reg::kHzl, -8187, 8187},
    {"2-10", "SNG_ST2", kSingleResult, reg::kSt2, 0, 0},
    {"2-14", "SLF_ST1", kSelfTestResult, reg::kSt1, reg::kSt1DataReady, reg::kSt1DataReady},
    {"2-15", "SLF_REVSHX", kSelfTestResult, reg::kHxl, -50, 50},
    {"2-17", "SLF_REVSHY", kSelfTestResult, reg::kHyl, -50, 50},
    {"2-19", "SLF_REVSHZ", kSelfTestResult, reg::kHzl, -500, -100},
    {"2-21", "SLF_ST2", kSelfTestResult, reg::kSt2, 0, 0},
};

int ItemValue(const TestItem& item, const RegisterImages& images) {
    const uint8_t* image = images[item.moment];
    const bool field = item.reg == reg::kHxl || item.reg == reg::kHyl || item.reg == reg::kHzl;
    // Reset-moment items, even at HXL, HYL or HZL, compare the raw byte.
    if (!field || item.moment == kAfterReset) return image[item.reg];
    const int16_t counts =
        static_cast<int16_t>(static_cast<uint16_t>(image[item.reg] | (image[item.reg + 1] << 8)));
    if (item.moment != kSelfTestResult) return counts;
    // HXL, HYL and HZL map to axes 0, 1 and 2, picking ASAX, ASAY or ASAZ from the fuse-ROM image.
    const int axis = (item.reg - reg::kHxl) / 2;
    return AdjustSelfTest(counts, images[kInFuseRomMode][reg::kAsax + axis]);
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
    // An aborted result is never overwritten; otherwise a single fail turns the overall result to
    // -1 for the rest of the run.
    if (*overall != kTestAborted) {
        *overall = (*overall == kTestPassed && pass) ? kTestPassed : kTestFailed;
    }
    return pass ? 1 : -1;
}

int16_t AdjustSelfTest(int16_t raw, int asa) {
    // 0.5 * 0.0078125 is 1/256, so the factor is 1 + (asa - 128)/256: asa 128 gives 1.0, asa 192
    // gives 1.25.
    const float factor = 1.0f + (static_cast<float>(asa - 128) * 0.5f) * 0.0078125f;
    // The int cast truncates toward zero: raw -201 at factor 1.25 gives -251.25, stored as -251.
    return static_cast<int16_t>(static_cast<int>(static_cast<float>(raw) * factor));
}

int16_t FctShipmntTestProcess_Body() {
    // Zeroed so image bytes that no step reads stay 0.
    RegisterImages images = {};
    for (const TestStep& step : kSteps) {
        if (RunStep(step, &images) == 0) {
            ReportStepError(step.at);
            return kTestAborted;
        }
    }
    int16_t overall = kTestPassed;
    // Every item is checked even after one fails, so all of them are folded into overall.
    for (const TestItem& item : kItems) {
        CheckTestItem(item.number, item.name, ItemValue(item, images), item.lower, item.upper,
                      &overall);
    }
    return overall;
}

int16_t RunShipmentTest() {
    int16_t overall = kTestPassed;
    CheckTestItem(nullptr, "START", 0, 0, 0, &overall);
    overall = FctShipmntTestProcess_Body();
    // The END marker passes, so it leaves the body's 1, -1 or 0 unchanged.
    CheckTestItem(nullptr, "END", 0, 0, 0, &overall);
    return overall;
}

}  // namespace compassd
