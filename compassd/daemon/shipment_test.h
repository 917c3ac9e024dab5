// The factory shipment test of the QR5310: reset state, fuse ROM, one single
// and one self-test measurement, each value checked against its range.
#pragma once

#include <cstdint>

namespace compassd {

// Overall results.
inline constexpr int16_t kTestPassed = 1;
inline constexpr int16_t kTestFailed = -1;
inline constexpr int16_t kTestAborted = 0;  // a device operation failed

// Checks one item: lower <= value <= upper (START/END markers pass when
// number is null). Folds the item into *overall unless it is 0 (aborted).
// Returns 1 pass, -1 fail.
int16_t CheckTestItem(const char* number, const char* name, int value, int lower, int16_t upper,
                      int16_t* overall);

// Self-test value of one axis corrected by that axis's fuse-ROM byte, in
// single precision, truncated toward zero.
int16_t AdjustSelfTest(int16_t raw, int asa);

// Runs the device steps of the test and then checks every item. Returns
// kTestPassed, kTestFailed, or kTestAborted after the failed step's report.
int16_t FctShipmntTestProcess_Body();
// The test framed by its START and END markers. Returns as the body.
int16_t RunShipmentTest();

}  // namespace compassd
