// Fixture of the daemon's unit tests: a sandbox with the scripted driver
// behind the device node, the node opened, the log captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../device.h"
#include "../report.h"
#include "fake_driver.h"
#include "testsupport/log_capture.h"
#include "testsupport/sandbox_root.h"

class DriverTest : public ::testing::Test {
protected:
    testsupport::SandboxRoot root;
    fakedrv::Driver drv;
    testsupport::LogCapture log;

    void SetUp() override {
        compassd::g_console = 0;
        root.add_node("/dev/qrn5310_dev", &fakedrv::kOps, &drv);
        ASSERT_EQ(compassd::QRD_InitDevice(), 1);
    }
    void TearDown() override {
        compassd::QRD_DeinitDevice();
        compassd::g_console = 0;
    }
    // The daemon's log texts, in order.
    std::vector<std::string> lines() const { return log.texts("QRND2"); }
};
