// Linked into a test program, runs the modem (and the program's monotonic
// clock and condition waits) on the virtual clock: time-outs pass at once
// and exactly.
#include <gtest/gtest.h>

#include "modem/sim.h"

namespace {

class VirtualClock : public ::testing::Environment {
public:
    void SetUp() override { modem::use_virtual_clock(true); }
};

[[maybe_unused]] ::testing::Environment* const kVirtualClock =
    ::testing::AddGlobalTestEnvironment(new VirtualClock);

}  // namespace
