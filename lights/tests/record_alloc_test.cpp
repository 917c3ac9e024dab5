// A device record that cannot be allocated: open reports -ENOMEM and hands
// out nothing. This executable's calloc() comes first in the lookup order,
// also for the modules it loads, and fails when a test asks it to.
#include <cerrno>
#include <cstddef>

#include <atomic>

#include "lights_harness.h"

extern "C" {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void* __interceptor_calloc(size_t count, size_t size);
#define REAL_CALLOC __interceptor_calloc
#else
void* __libc_calloc(size_t count, size_t size);
#define REAL_CALLOC __libc_calloc
#endif
}

namespace {
std::atomic<int> g_failing_callocs{0};
}  // namespace

extern "C" void* calloc(size_t count, size_t size) {
    int left = g_failing_callocs.load();
    while (left > 0) {
        if (g_failing_callocs.compare_exchange_weak(left, left - 1)) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    return REAL_CALLOC(count, size);
}

namespace lights_test {
namespace {

class RecordAllocation : public LightsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordAllocation, FailedAllocationGivesMinusEnomemAndNoDevice) {
    add_files({kLcd, kButton, kRed, kGreen, kRedBlink, kGreenBlink});
    load(GetParam());
    hw_device_t* dev = reinterpret_cast<hw_device_t*>(0x1234);
    g_failing_callocs = 1;
    EXPECT_EQ(open("backlight", &dev), -ENOMEM);
    EXPECT_EQ(g_failing_callocs.load(), 0) << "the record is allocated with calloc";
    g_failing_callocs = 0;
    EXPECT_EQ(dev, reinterpret_cast<hw_device_t*>(0x1234)) << "no device handed out";
    // The module still works afterwards.
    ASSERT_EQ(open("backlight", &dev), 0);
    const light_state_t white = state(0x00FFFFFFu);
    EXPECT_EQ(reinterpret_cast<light_device_t*>(dev)->set_light(
                  reinterpret_cast<light_device_t*>(dev), &white),
              0);
    EXPECT_EQ(take_writes(), (Writes{{kLcd, "255\n"}}));
    dev->close(dev);
}

INSTANTIATE_TEST_SUITE_P(BothModules, RecordAllocation, ::testing::Values("platform", "board"));

}  // namespace
}  // namespace lights_test
