#include "fuse_rom.h"

#include "device.h"
#include "report.h"

namespace compassd {

int16_t ReadQR5310FUSEROM(CompassParams* p) {
    constexpr const char* kOp = "ReadQR5310FUSEROM";
    if (QRD_SetMode(kModePowerDown) == 0) return ReportStepError(kOp, 269), 128;
    if (QRD_SetMode(kModeFuseRom) == 0) return ReportStepError(kOp, 275), 128;
    uint8_t asa[3];
    if (QRD_RxData(0x10, asa, 3) == 0) return ReportStepError(kOp, 281), 128;
    for (int i = 0; i < 3; ++i) p->asa[i] = asa[i];
    if (QRD_SetMode(kModePowerDown) == 0) return ReportStepError(kOp, 298), 128;
    return 0;
}

}  // namespace compassd
