// How compassd reports: every message goes to the Android log under one tag,
// except the two error families (a failed system call, a failed step), which
// go to standard error instead while the console flag is set.
#pragma once

namespace compassd {

inline constexpr const char* kLogTag = "QRND2";

// 1 in console mode (-s). Set once in main before any thread starts.
extern int g_console;

// A place that reports a failure: the operation and its number, printed as
// "<op>:<number>".
struct ReportSite {
    const char* op;
    int line;
};

// Every report site of the daemon. These numbers belong to the log contract
// (log readers and factory tools match "<op>:<number>"): they are not source
// lines and never follow the code when it moves.
namespace site {
// Device layer: a failed open or ioctl ("<op>:<n> <call> Error (<reason>).").
inline constexpr ReportSite kInitDevice{"QRD_InitDevice", 54};
inline constexpr ReportSite kTxData{"QRD_TxData", 120};
inline constexpr ReportSite kRxData{"QRD_RxData", 170};
inline constexpr ReportSite kGetMagneticData{"QRD_GetMagneticData", 205};
inline constexpr ReportSite kSetYPR{"QRD_SetYPR", 223};
inline constexpr ReportSite kGetOpenStatus{"QRD_GetOpenStatus", 232};
inline constexpr ReportSite kGetCloseStatus{"QRD_GetCloseStatus", 243};
inline constexpr ReportSite kSetMode{"QRD_SetMode", 264};
inline constexpr ReportSite kGetDelay{"QRD_GetDelay", 284};
inline constexpr ReportSite kGetLayout{"QRD_GetLayout", 303};
inline constexpr ReportSite kGetAcceleration{"AOT_GetAccelerationData", 42};
// Parameter file.
inline constexpr ReportSite kLoadOpen{"LoadParameters", 43};
inline constexpr ReportSite kLoadClose{"LoadParameters", 67};
inline constexpr ReportSite kSaveOpen{"SaveParameters", 208};
inline constexpr ReportSite kSaveClose{"SaveParameters", 227};
// Fuse ROM read at start-up ("<op>:<n> Error.").
inline constexpr ReportSite kFuseRomPowerDown{"ReadQR5310FUSEROM", 269};
inline constexpr ReportSite kFuseRomMode{"ReadQR5310FUSEROM", 275};
inline constexpr ReportSite kFuseRomRead{"ReadQR5310FUSEROM", 281};
inline constexpr ReportSite kFuseRomPowerDownAfter{"ReadQR5310FUSEROM", 298};
// Measurement loop.
inline constexpr ReportSite kMeasureInit{"InitQR5310_Measure", 331};
inline constexpr ReportSite kLoopTimers{"MeasureSNGLoop", 661};
inline constexpr ReportSite kLoopFirstClock{"MeasureSNGLoop", 672};
inline constexpr ReportSite kLoopClock{"MeasureSNGLoop", 685};
inline constexpr ReportSite kLoopStart{"MeasureSNGLoop", 750};
inline constexpr ReportSite kLoopRead{"MeasureSNGLoop", 762};
inline constexpr ReportSite kLoopAcceleration{"MeasureSNGLoop", 805};
inline constexpr ReportSite kLoopPowerDown{"MeasureSNGLoop", 838};
// Shipment test steps.
inline constexpr ReportSite kTestPowerDown{"FctShipmntTestProcess_Body", 427};
inline constexpr ReportSite kTestResetRegisters{"FctShipmntTestProcess_Body", 443};
inline constexpr ReportSite kTestI2cDisable{"FctShipmntTestProcess_Body", 464};
inline constexpr ReportSite kTestFuseRomMode{"FctShipmntTestProcess_Body", 475};
inline constexpr ReportSite kTestFuseRomRead{"FctShipmntTestProcess_Body", 481};
inline constexpr ReportSite kTestControlRead{"FctShipmntTestProcess_Body", 495};
inline constexpr ReportSite kTestPowerDownAfterFuseRom{"FctShipmntTestProcess_Body", 501};
inline constexpr ReportSite kTestSingleMode{"FctShipmntTestProcess_Body", 515};
inline constexpr ReportSite kTestSingleRead{"FctShipmntTestProcess_Body", 524};
inline constexpr ReportSite kTestSelfTestOn{"FctShipmntTestProcess_Body", 542};
inline constexpr ReportSite kTestSelfTestMode{"FctShipmntTestProcess_Body", 548};
inline constexpr ReportSite kTestSelfTestRead{"FctShipmntTestProcess_Body", 557};
inline constexpr ReportSite kTestSelfTestOff{"FctShipmntTestProcess_Body", 602};
}  // namespace site

// A failed system call: "<op>:<line> <call> Error (<strerror(errno)>)."; to
// standard error in console mode, else to the log at ERROR. Keeps errno.
void ReportCallError(ReportSite at, const char* call);
// A failed step: "<op>:<line> Error."; routed as ReportCallError.
void ReportStepError(ReportSite at);

}  // namespace compassd
