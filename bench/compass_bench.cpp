// Time per call of the compass library's per-sample operations and of the
// whole per-sample pipeline that the daemon runs.
#include <benchmark/benchmark.h>

#include <vector>

#include "compass/compass.h"
#include "compass_scenarios.h"

namespace {

using compass_bench::kAccelerometerMatrix;
using compass_bench::kMagnetometerMatrix;

// Built once on the first call (a function-local static): 1024 samples from seed 3. Every
// benchmark therefore cycles through the same inputs, and each calls this before its timed loop,
// so the generation cost stays out of the timings.
const std::vector<compass_bench::Sample>& Samples() {
    static const std::vector<compass_bench::Sample> samples =
        compass_bench::TumblingHandset(1024, 3);
    return samples;
}

// The per-sample record of the daemon, reduced to what the library touches.
struct Daemon {
    // 128 is the adjustment value at which one raw count becomes ten adjusted units.
    int16_t asa[3] = {128, 128, 128};
    Vec16 history[32];
    Vec32 base{0, 0, 0};
    int16_t new_count = 0;
    Vec16 ho{0, 0, 0};
    int16_t hs[3] = {833, 833, 833};
    Vec16 hvec{0, 0, 0};
    QRSC_FlucState fluc{};
    int16_t yaw = 0, inclination = 0, hnorm = 0, hhoriz = 0, anorm = 0;
    int16_t pitch180 = 0, pitch90 = 0, roll180 = 0, roll90 = 0;
    Mat16 rotation{};
    int16_t quaternion[4] = {};

    // Clears the history and arms the fluctuation check with a zero vector and a threshold of
    // 2500, so the first Measure starts from a defined state.
    Daemon() {
        QRSC_ClearHistory(history);
        const Vec16 zero{0, 0, 0};
        QRSC_InitFluctuationCheck(&fluc, &zero, 2500);
    }

    // Decomposition, fluctuation check, normalisation, layout, direction and
    // smoothing for one sample.
    void Measure(const compass_bench::Sample& s) {
        Vec16 have;
        int16_t overrun, data_error, overflow, moved;
        // Updates history, base and new_count in place; the four status flags are computed but not
        // used here.
        QRSC_Decomp5310(s.regs, 8, asa, history, &base, &new_count, &have, &overrun, &data_error,
                        &overflow, &moved);
        // Checks the first history entry after the decomposition has updated the history.
        QRSC_CheckFluctuation(&fluc, &history[0]);
        // The offset ho stays zero in this record, so normalisation only scales by hs.
        QRSC_VNorm(&have, &ho, hs, 833, &hvec);
        QRSC_ApplyLayout(1, &hvec);
        const Vec16 dvec{0, 0, 0};
        // The yaw from before Direction6D overwrites it, so that smoothing can blend the new angle
        // with the previous one.
        const int16_t old = yaw;
        QRSC_Direction6D(&hvec, &s.accel, &dvec, &kMagnetometerMatrix, &kAccelerometerMatrix, &yaw,
                         &inclination, &hnorm, &hhoriz, &anorm, &pitch180, &pitch90, &roll180,
                         &roll90, &rotation, quaternion);
        yaw = QRSC_SmoothAngle(yaw, old, 4128);
    }
};

// The Daemon's history, base and count carry over from one iteration to the next, so each call
// sees the state that the earlier calls left, as the daemon's calls do.
void BM_Decomp5310(benchmark::State& state) {
    Daemon d;
    const auto& samples = Samples();
    size_t i = 0;
    for (auto _ : state) {
        Vec16 have;
        int16_t overrun, data_error, overflow, moved;
        QRSC_Decomp5310(samples[i].regs, 8, d.asa, d.history, &d.base, &d.new_count, &have,
                        &overrun, &data_error, &overflow, &moved);
        benchmark::DoNotOptimize(have);
        // Wraps after the 1024th sample, so the input repeats.
        i = (i + 1) % samples.size();
    }
}
BENCHMARK(BM_Decomp5310);

void BM_EstimateOffsetWorstCase(benchmark::State& state) {
    // Every iteration starts from the same state (a copy of about 600 bytes,
    // included in the time).
    const compass_bench::WorstCaseEstimate start = compass_bench::PrepareWorstCaseEstimate();
    Vec16 ho;
    int32_t hdst;
    for (auto _ : state) {
        QRSC_OffsetState s = start.state;
        // Called with the same arguments that PrepareWorstCaseEstimate used to find the accepted
        // call, so every iteration repeats that call. Without the fresh copy on the line above,
        // the state would advance and later iterations would time other paths.
        benchmark::DoNotOptimize(QRSC_EstimateOffset(&s, start.history, 1, 0, 1, &ho, &hdst));
        // Makes the writes to s, ho and hdst count as observed, so the call cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EstimateOffsetWorstCase);

void BM_VNormApplyLayout(benchmark::State& state) {
    const int16_t hs[3] = {833, 833, 833};
    // The scenario's offset in counts times ten: -31, 45 and 12 become -310, 450 and 120.
    const Vec16 ho{-310, 450, 120};
    const auto& samples = Samples();
    size_t i = 0;
    for (auto _ : state) {
        // Each component is a low-byte register (0 to 255) times ten, so it lies between 0 and
        // 2550 and changes with the sample.
        const Vec16 have{int16_t(samples[i].regs[1] * 10), int16_t(samples[i].regs[3] * 10),
                         int16_t(samples[i].regs[5] * 10)};
        Vec16 hvec;
        QRSC_VNorm(&have, &ho, hs, 833, &hvec);
        QRSC_ApplyLayout(6, &hvec);
        benchmark::DoNotOptimize(hvec);
        i = (i + 1) % samples.size();
    }
}
BENCHMARK(BM_VNormApplyLayout);

// Runs the whole Measure chain outside the timing to get a normalised field for every sample. The
// timed loop then calls only Direction6D, and its outputs overwrite d's fields on each call.
void BM_Direction6D(benchmark::State& state) {
    const auto& samples = Samples();
    Daemon d;
    std::vector<Vec16> fields;
    for (const auto& s : samples) {
        d.Measure(s);
        fields.push_back(d.hvec);
    }
    const Vec16 dvec{0, 0, 0};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QRSC_Direction6D(
            &fields[i], &samples[i].accel, &dvec, &kMagnetometerMatrix, &kAccelerometerMatrix,
            &d.yaw, &d.inclination, &d.hnorm, &d.hhoriz, &d.anorm, &d.pitch180, &d.pitch90,
            &d.roll180, &d.roll90, &d.rotation, d.quaternion));
        i = (i + 1) % samples.size();
    }
}
BENCHMARK(BM_Direction6D);

// The target steps by 997 modulo 23040, so consecutive targets always differ: 0, 997, ..., 22931,
// then (22931 + 997) % 23040 = 888.
void BM_SmoothAngle(benchmark::State& state) {
    int16_t yaw = 0;
    int16_t target = 0;
    for (auto _ : state) {
        target = static_cast<int16_t>((target + 997) % 23040);
        // Argument order as in Measure: the new angle first, then the previous one.
        yaw = QRSC_SmoothAngle(target, yaw, 4128);
        benchmark::DoNotOptimize(yaw);
    }
}
BENCHMARK(BM_SmoothAngle);

// Ten samples through the whole chain plus one worst-case estimation call:
// the daemon estimates on every tenth sample at 10 ms. Time per iteration
// divided by ten is the cost of one sample.
void BM_PipelineTenSamples(benchmark::State& state) {
    const compass_bench::WorstCaseEstimate start = compass_bench::PrepareWorstCaseEstimate();
    const auto& samples = Samples();
    Daemon d;
    Vec16 ho;
    int32_t hdst;
    size_t i = 0;
    for (auto _ : state) {
        // i persists across iterations, so successive iterations continue through the samples
        // instead of restarting at the first.
        for (int k = 0; k < 10; ++k) {
            d.Measure(samples[i]);
            i = (i + 1) % samples.size();
        }
        // A fresh copy each time, as in BM_EstimateOffsetWorstCase, so every estimation call does
        // the worst-case work.
        QRSC_OffsetState s = start.state;
        benchmark::DoNotOptimize(QRSC_EstimateOffset(&s, start.history, 1, 0, 1, &ho, &hdst));
        benchmark::DoNotOptimize(d.yaw);
    }
    // Ten samples per iteration, multiplied by the iteration count and divided by the elapsed
    // time, then inverted, gives time per sample: 50 µs per iteration reports 5 µs.
    state.counters["ns_per_sample"] = benchmark::Counter(
        10, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PipelineTenSamples);

}  // namespace

BENCHMARK_MAIN();
