// The wait runs on the monotonic clock: a step of the wall clock (a network
// time sync at boot) neither ends it at once nor stretches it. The wall
// clock is stepped for this whole program by the interposers below.
#include <dlfcn.h>
#include <sys/time.h>

#include <atomic>

#include "fixture.h"

namespace {

std::atomic<long> g_wall_step_s{0};

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) noexcept {
    static const auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    const int rc = real(clock, ts);
    if (rc == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        ts->tv_sec += g_wall_step_s.load();
    return rc;
}

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept {
    static const auto real = next<int (*)(struct timeval*, void*)>("gettimeofday");
    const int rc = real(tv, tz);
    if (rc == 0) tv->tv_sec += g_wall_step_s.load();
    return rc;
}

namespace subscred_test {
namespace {

using modem::CardKind;

class WallClockStep : public Subscred {
protected:
    void TearDown() override { g_wall_step_s = 0; }
};

TEST_F(WallClockStep, BackwardsDoesNotEndTheWaitEarly) {
    const TestSet& t = kTestSets[0];
    start(card_of(t, CardKind::kUsim));
    modem::set_latency_ms(300);
    g_wall_step_s = -3600;
    const SimResult r = sim_auth(bytes16(t.rand));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sres, t.sres);
    EXPECT_GE(r.elapsed, std::chrono::milliseconds(300));
}

TEST_F(WallClockStep, ForwardsDoesNotStretchTheTimeOut) {
    const TestSet& t = kTestSets[0];
    start(card_of(t, CardKind::kGsmSim));
    modem::add_fault({modem::Fault::kNever});
    g_wall_step_s = 3600;
    const SimResult r = sim_auth(bytes16(t.rand));
    EXPECT_EQ(r.rc, -1);
    EXPECT_GE(r.elapsed, std::chrono::milliseconds(2000));
    EXPECT_LT(r.elapsed, std::chrono::milliseconds(3500));
}

}  // namespace
}  // namespace subscred_test
