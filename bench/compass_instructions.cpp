// Deterministic instruction counts of the compass library's hot calls, for
// valgrind's callgrind (see bench/README.md): each measured call is wrapped
// in a collection toggle and followed by a named dump. Run without valgrind
// it only executes the calls.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else  // e.g. the armhf build, counted by the emulator instead
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name) static_cast<void>(name)
#endif

#include <cstdio>

#include "compass/compass.h"
#include "compass_scenarios.h"

namespace {

using compass_bench::kAccelerometerMatrix;
using compass_bench::kMagnetometerMatrix;

struct Outputs {
    int16_t yaw = 0, inclination = 0, hnorm = 0, hhoriz = 0, anorm = 0;
    int16_t pitch180 = 0, pitch90 = 0, roll180 = 0, roll90 = 0;
    Mat16 rotation{};
    int16_t quaternion[4] = {};
};

}  // namespace

// Marks around each measured call for an emulator's instruction trace
// (bench/count_instructions_armhf.sh counts what runs between them).
extern "C" __attribute__((noinline)) void instructions_begin(const char* name) {
    asm volatile("" : : "r"(name) : "memory");
}
extern "C" __attribute__((noinline)) void instructions_end(const char* name) {
    asm volatile("" : : "r"(name) : "memory");
}

namespace {

template <typename F>
void Measure(const char* name, F&& call) {
    instructions_begin(name);
    CALLGRIND_TOGGLE_COLLECT;
    call();
    CALLGRIND_TOGGLE_COLLECT;
    instructions_end(name);
    CALLGRIND_DUMP_STATS_AT(name);
}

}  // namespace

int main() {
    const compass_bench::WorstCaseEstimate worst = compass_bench::PrepareWorstCaseEstimate();
    const auto samples = compass_bench::TumblingHandset(64, 3);

    // Warm the daemon's record with a few samples so that the history is
    // full and the average covers eight entries.
    int16_t asa[3] = {128, 128, 128};
    Vec16 history[32];
    QRSC_ClearHistory(history);
    Vec32 base{0, 0, 0};
    int16_t new_count, overrun, data_error, overflow, moved;
    Vec16 have{};
    for (int i = 0; i < 40; ++i) {
        QRSC_Decomp5310(samples[i].regs, 8, asa, history, &base, &new_count, &have, &overrun,
                        &data_error, &overflow, &moved);
    }
    QRSC_FlucState fluc;
    QRSC_InitFluctuationCheck(&fluc, &history[0], 2500);
    const Vec16 ho{-310, 450, 120};
    const int16_t hs[3] = {833, 833, 833};
    const Vec16 dvec{0, 0, 0};
    Vec16 hvec{};
    Outputs out;
    const compass_bench::Sample& s = samples[41];

    QRSC_OffsetState state = worst.state;
    Vec16 est_ho;
    int32_t hdst = 0;
    int16_t accepted = 0;
    Measure("estimate_worst_case", [&] {
        accepted = QRSC_EstimateOffset(&state, worst.history, 1, 0, 1, &est_ho, &hdst);
    });

    Measure("decomposition", [&] {
        QRSC_Decomp5310(s.regs, 8, asa, history, &base, &new_count, &have, &overrun, &data_error,
                        &overflow, &moved);
    });
    Measure("fluctuation_check", [&] { QRSC_CheckFluctuation(&fluc, &history[0]); });
    Measure("vnorm_layout", [&] {
        QRSC_VNorm(&have, &ho, hs, 833, &hvec);
        QRSC_ApplyLayout(1, &hvec);
    });
    int16_t result = 0;
    Measure("direction", [&] {
        result = QRSC_Direction6D(&hvec, &s.accel, &dvec, &kMagnetometerMatrix,
                                  &kAccelerometerMatrix, &out.yaw, &out.inclination, &out.hnorm,
                                  &out.hhoriz, &out.anorm, &out.pitch180, &out.pitch90,
                                  &out.roll180, &out.roll90, &out.rotation, out.quaternion);
    });
    const int16_t old_yaw = 4000;
    Measure("smoothing", [&] { out.yaw = QRSC_SmoothAngle(out.yaw, old_yaw, 4128); });

    std::printf("estimate: accepted %d at level %d (hdst %d); direction result %d, yaw %d\n",
                accepted, worst.state.level, static_cast<int>(hdst), result, out.yaw);
    return accepted == 1 && result == 3 ? 0 : 1;
}
