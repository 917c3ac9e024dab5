// Fixture of the daemon's unit tests: a sandbox with the QR5310 simulator
// behind the device node, the node opened, the log captured. A test says
// what the driver does through scenario lines (layout byte, fuse ROM,
// delays, open and close events, fault lines) and checks what the daemon
// asked for in the simulator's request log.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "../device.h"
#include "../report.h"
#include "qr5310/scenario.h"
#include "qr5310/simulator.h"
#include "testsupport/log_capture.h"
#include "testsupport/sandbox_root.h"

class DriverTest : public ::testing::Test {
protected:
    testsupport::SandboxRoot root;
    std::unique_ptr<qr5310::Simulator> sim;
    testsupport::LogCapture log;
    bool open_node = true;  // SetUp and serve() open the node for the test

    void SetUp() override {
        compassd::g_console = 0;
        serve("");
    }
    void TearDown() override {
        compassd::QRD_DeinitDevice();
        sim.reset();
        compassd::g_console = 0;
    }

    // Serves a fresh simulator: a still handset without noise on the real
    // clock that ends long after any test, then `scenario`'s lines (a later
    // setting wins). The node is closed first and, with open_node, opened
    // again on the new simulator.
    void serve(const std::string& scenario) {
        compassd::QRD_DeinitDevice();
        sim.reset();
        qr5310::Scenario s;
        std::string error;
        ASSERT_TRUE(qr5310::parse_scenario("noise 0\naccel_noise 0\nend 1000\n" + scenario, "test",
                                           &s, &error))
            << error;
        sim = std::make_unique<qr5310::Simulator>(s);
        ASSERT_EQ(sim->attach(), 0);
        taken_ = 0;
        if (open_node) {
            ASSERT_EQ(compassd::QRD_InitDevice(), 1);
        }
    }

    // The requests the simulator served since the last call.
    std::vector<qr5310::RequestLog> take() {
        std::vector<qr5310::RequestLog> all = sim->requests();
        std::vector<qr5310::RequestLog> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken_),
                                              all.end());
        taken_ = all.size();
        return fresh;
    }

    // The daemon's log texts, in order.
    std::vector<std::string> lines() const { return log.texts("QRND2"); }

private:
    std::size_t taken_ = 0;
};
