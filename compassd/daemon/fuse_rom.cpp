/*
 * Reads the chip's sensitivity adjustment bytes into p->asa: power down, enter fuse ROM mode, read
 * from ASAX, then power down again. The first failing step is reported and gives 128; p->asa
 * changes only after a complete read.
 */
#include "fuse_rom.h"

#include "device.h"
#include "qr5310_registers.h"
#include "report.h"

namespace compassd {

int16_t ReadQR5310FUSEROM(CompassParams* p) {
    constexpr int16_t kFailed = 128;
    if (QRD_SetMode(reg::kModePowerDown) == 0)
        return ReportStepError(site::kFuseRomPowerDown), kFailed;
    if (QRD_SetMode(reg::kModeFuseRom) == 0) return ReportStepError(site::kFuseRomMode), kFailed;
    uint8_t asa[reg::kFuseRomSize];
    if (QRD_RxData(reg::kAsax, asa, reg::kFuseRomSize) == 0) {
        return ReportStepError(site::kFuseRomRead), kFailed;
    }
    for (int i = 0; i < reg::kFuseRomSize; ++i) p->asa[i] = asa[i];
    if (QRD_SetMode(reg::kModePowerDown) == 0) {
        return ReportStepError(site::kFuseRomPowerDownAfter), kFailed;
    }
    return 0;
}

}  // namespace compassd
