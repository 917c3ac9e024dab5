/*
 * Estimates the field offset by fitting spheres to buffered field samples in two stages that share
 * one sample buffer. Each new history vector first goes through a stage-1 step, whose accepted
 * radius can move the state between two parameter groups. Only if stage 1 inserted it does the
 * main step run, with the group and level then in force. An accepted main fit is pushed onto the
 * offsets history, published (averaged when configured), and counts toward promotion through three
 * levels. QRSC_InitOffsetEstimator must set up the state before QRSC_EstimateOffset is called.
 */
#include "compass/offset_estimator.h"

#include "compass/fixed_point.h"
#include "compass/sphere_fit.h"
#include "compass/vector_list.h"
#include "wrap.h"

using namespace compass_detail;

namespace {

// Shape every parameter table is checked against: two groups of three level records.
constexpr int kGroups = 2;
constexpr int kLevels = 3;

void Fill(Vec16* buf, int count) {
    for (int j = 0; j < count; ++j) buf[j] = QRSC_kInvalidVec;
}

// A custom table must not make the estimator reach past its fixed buffers.
// Stage-1 records take n_samples from the main record, so theirs is not read.
bool TableFits(QRSC_OffsetTable table, bool own_sample_count) {
    for (int g = 0; g < kGroups; ++g) {
        // A missing group row rejects the whole table instead of being dereferenced.
        if (table[g] == nullptr) return false;
        for (int l = 0; l < kLevels; ++l) {
            const QRSC_OffsetParams& p = table[g][l];
            // Main records' n_samples bound the sample buffer used by both stages.
            if (own_sample_count && p.n_samples > QRSC_kSampleCapacity) return false;
            // n_estimates sizes the estimate history push and the extent read in the acceptance
            // test, so it must lie within 1 and the estimate capacity.
            if (p.n_estimates < 1 || p.n_estimates > QRSC_kEstimateCapacity) return false;
        }
    }
    return true;
}

bool Acceptable(const QRSC_OffsetState* s, int16_t new_count, int16_t sel_group) {
    if (new_count < 1 || new_count > QRSC_kSampleCapacity) return false;
    // Casting to unsigned turns negatives into large values, so one comparison rejects both; group
    // -1 becomes 65535.
    if (static_cast<uint16_t>(s->group) > 1 ||
        static_cast<uint16_t>(s->accepted_count) > QRSC_kEstimateCapacity ||
        static_cast<uint16_t>(s->level) > 2) {
        return false;
    }
    if (s->main_table != nullptr && !TableFits(s->main_table, true)) return false;
    // The built-in stage-1 table has one group row, so a nonzero sel_group would make
    // QRSC_Stage1Params index past it.
    if (s->stage1_table == nullptr) return sel_group == 0;  // built-in: one group only
    return TableFits(s->stage1_table, false);
}

Vec16 SaturatingAdd(const Vec16& a, const Vec16& b) {
    return Vec16{Sat16(int32_t{a.x} + b.x), Sat16(int32_t{a.y} + b.y), Sat16(int32_t{a.z} + b.z)};
}

Vec16 SaturatingSub(const Vec16& a, const Vec16& b) {
    return Vec16{Sat16(int32_t{a.x} - b.x), Sat16(int32_t{a.y} - b.y), Sat16(int32_t{a.z} - b.z)};
}

// Published offset: the fitted centre, or the mean of the newest accepted
// centres when several are to be averaged.
Vec16 PublishedOffset(const QRSC_OffsetState* s, const QRSC_OffsetParams* main,
                      const Vec16& fitted) {
    // With one accepted centre or averaging off, the fresh fit is published as is.
    if (s->accepted_count <= 1 || main->average_count <= 1) return fitted;
    const int16_t count =
        s->accepted_count < main->average_count ? s->accepted_count : main->average_count;
    // 1/count in Q15 (count 3 gives 10922), so the mean truncates slightly below the exact average
    // of the first count offset entries.
    const int32_t w = QRSC_Div15(1, count);
    Vec16 mean;
    for (int i = 0; i < 3; ++i) {
        int32_t sum = 0;
        for (int j = 0; j < count; ++j) sum += Axis(s->offsets[j], i);
        Axis(mean, i) = Trunc16(Mul32(sum, w) >> 15);
    }
    return mean;
}

}  // namespace

void QRSC_ResetOffsetEstimator(QRSC_OffsetState* s, const Vec16* ho, int16_t hdst,
                               int16_t clear_buffers) {
    // With clear_buffers zero, samples and histories survive and only the level accounting
    // restarts.
    if (clear_buffers != 0) {
        Fill(s->samples, QRSC_kSampleCapacity);
        Fill(s->estimates, QRSC_kEstimateCapacity);
        Fill(s->offsets, QRSC_kEstimateCapacity);
        Fill(s->stage1_estimates, QRSC_kEstimateCapacity);
    }
    // No stored accuracy: start at level 0 with nothing accepted.
    if (hdst <= 0) {
        s->accepted_count = 0;
        s->level = 0;
        return;
    }
    // A stored accuracy resumes at its level with the stored offset as the
    // first accepted centre.
    s->accepted_count = 1;
    QRSC_HistoryPush(ho, QRSC_kEstimateCapacity, 1, s->offsets);
    // hdst 1 maps to level 0, 2 to level 1, and 3 or more to level 2, which inverts the level + 1
    // that QRSC_EstimateOffset reports.
    s->level = static_cast<int16_t>(hdst <= 3 ? hdst - 1 : 2);
}

void QRSC_InitOffsetEstimator(QRSC_OffsetState* s, QRSC_OffsetTable main_table,
                              QRSC_OffsetTable stage1_table, int16_t group, const Vec16* ho,
                              int16_t hdst) {
    s->main_table = main_table;
    s->stage1_table = stage1_table;
    QRSC_ResetOffsetEstimator(s, ho, hdst, 1);
    s->radius = 0;
    s->group = group;
    s->stage1_radius = 0;
    s->reserved = 0;
}

const QRSC_OffsetParams* QRSC_MainParams(const QRSC_OffsetState* s, int16_t group, int16_t level) {
    // A null main table falls back to the built-in one; Acceptable only checks custom tables.
    const QRSC_OffsetTable table = s->main_table != nullptr ? s->main_table : QRSC_BuiltinMainTable;
    return &table[group][level];
}

QRSC_OffsetParams QRSC_Stage1Params(const QRSC_OffsetState* s, const QRSC_OffsetParams* main,
                                    int16_t group, int16_t level, int16_t sel_group,
                                    int16_t sel_level) {
    const QRSC_OffsetTable table =
        s->stage1_table != nullptr ? s->stage1_table : QRSC_BuiltinStage1Table;
    // Zero selectors pin the stage-1 record to group 0 or level 0; with sel_level 0, level 0's
    // record is used whatever the main level.
    QRSC_OffsetParams p = table[sel_group != 0 ? group : 0][sel_level != 0 ? level : 0];
    // Both stages fill the same sample buffer, so they must agree on its length and on the
    // insertion step.
    p.n_samples = main->n_samples;
    p.min_step = main->min_step;
    return p;
}

int16_t QRSC_AcceptanceTest(const Vec16* samples, const Vec16* estimates,
                            const QRSC_OffsetParams* p, const Mat16* m, int16_t fit_result,
                            int16_t radius, int16_t spread) {
    if (fit_result != QRSC_kFitOk) return 0;
    // Both radius bounds are strict.
    if (!(p->min_radius < radius && radius < p->max_radius)) return 0;
    // Requires spread/radius < max_spread_ratio/2048; with 500 and radius 400, spread 97 passes
    // (198656 < 200000) and 98 fails.
    if (spread * 2048 >= p->max_spread_ratio * radius) return 0;

    Vec16 hi, lo, mid, span;
    QRSC_AxisExtent(estimates, p->n_estimates, &hi, &lo, &mid, &span);
    for (int i = 0; i < 3; ++i) {
        // The recent centre estimates must agree within max_estimate_span on each axis.
        if (Axis(span, i) >= p->max_estimate_span) return 0;
    }

    QRSC_AxisExtent(samples, p->n_samples, &hi, &lo, &mid, &span);
    int32_t span_sum = 0;
    for (int i = 0; i < 3; ++i) {
        // Every axis must exceed its minimum span and the three together must reach the sum; the
        // built-in level-0 record asks more than 144 each and 928 in total.
        if (Axis(span, i) <= p->min_axis_span) return 0;
        span_sum += Axis(span, i);
    }
    if (span_sum < p->min_span_sum) return 0;

    int16_t plane[4];
    int16_t thickness;
    if (QRSC_PlaneThickness(samples, p->n_samples, m, plane, &thickness) == 0) return 0;
    // Samples lying close to one plane give a meaningless sphere, so the plane fit must fail or
    // show more than min_thickness for acceptance.
    return thickness > p->min_thickness ? 1 : 0;
}

int16_t QRSC_CandidateStep(const Vec16* v, const QRSC_OffsetParams* p, Vec16 samples[32],
                           Vec16 estimates[16], int16_t* radius, int16_t mode, int16_t* inserted,
                           Vec16* centre) {
    *inserted = 0;
    const int16_t n = p->n_samples;
    if (n <= 0) return 0;
    // Mode 0 (stage 1) inserts the vector; mode 1 (main) refits the buffer stage 1 already
    // updated.
    if (mode == 0) {
        for (int i = 0; i < 3; ++i) {
            // The vector must move at least min_step on every axis from the newest sample; a
            // shortfall on any single axis discards it.
            const int16_t d = QRSC_Abs16(Trunc16(Axis(samples[0], i) - Axis(*v, i)));
            if (d < p->min_step) return 0;
        }
        QRSC_HistoryPush(v, n, 1, samples);
        *inserted = 1;
    }
    // A filled last slot means n samples are present.
    if (QRSC_IsInvalid(samples[n - 1])) return 0;  // buffer not yet full

    // Centre the samples on their extent midpoint so that squares and sums
    // fit 32 bits; the midpoint keeps every difference within 16 bits, so the
    // buffer is restored exactly.
    Vec16 hi, lo, mid, span;
    QRSC_AxisExtent(samples, n, &hi, &lo, &mid, &span);
    for (int j = 0; j < n; ++j) samples[j] = SaturatingSub(samples[j], mid);

    Vec16 fitted;
    Mat16 m;
    int16_t spread = 0;
    const int16_t fit = QRSC_SphereFit(samples, n, &fitted, &m, radius, &spread);
    // A failed fit leaves a zero centre, so mid itself is pushed as the estimate.
    fitted = SaturatingAdd(fitted, mid);
    QRSC_HistoryPush(&fitted, p->n_estimates, 1, estimates);
    *centre = fitted;

    const int16_t result =
        fit != 0 ? QRSC_AcceptanceTest(samples, estimates, p, &m, fit, *radius, spread) : 0;

    // Restores the buffer before returning so the next step sees raw samples.
    for (int j = 0; j < n; ++j) samples[j] = SaturatingAdd(samples[j], mid);
    return result;
}

int16_t QRSC_EstimateOffset(QRSC_OffsetState* s, const Vec16 hhistory[32], int16_t new_count,
                            int16_t sel_group, int16_t sel_level, Vec16* ho, int32_t* hdst) {
    // On a bad state, table or count, nothing is touched and 0 is returned.
    if (!Acceptable(s, new_count, sel_group)) return 0;

    int16_t accepted = 0;
    // Walks the new entries from hhistory[new_count - 1] to hhistory[0], the newest.
    for (int k = new_count - 1; k >= 0; --k) {
        const Vec16 v = hhistory[k];
        // Re-read each round because the group and level may have changed on the previous vector.
        const QRSC_OffsetParams* main = QRSC_MainParams(s, s->group, s->level);
        const QRSC_OffsetParams stage1 =
            QRSC_Stage1Params(s, main, s->group, s->level, sel_group, sel_level);

        int16_t inserted = 0;
        Vec16 centre;
        const int16_t r1 = QRSC_CandidateStep(&v, &stage1, s->samples, s->stage1_estimates,
                                              &s->stage1_radius, 0, &inserted, &centre);
        if (r1 == 1) {
            // Group switch with hysteresis on the accepted stage-1 radius; both
            // tests read the record chosen before the switch.
            if (s->group <= 0 && main->group_up_radius >= 0 &&
                s->stage1_radius >= main->group_up_radius) {
                ++s->group;
            }
            if (s->group > 0 && main->group_down_radius >= 0 &&
                s->stage1_radius <= main->group_down_radius) {
                --s->group;
            }
        }
        main = QRSC_MainParams(s, s->group, s->level);
        // A vector that stage 1 rejected for too small a move never reaches the main fit.
        if (inserted == 0) continue;

        int16_t unused;
        const int16_t r2 =
            QRSC_CandidateStep(&v, main, s->samples, s->estimates, &s->radius, 1, &unused, &centre);
        if (r2 != 1) continue;
        ++accepted;
        // The count saturates at capacity while the offsets history keeps rolling.
        if (s->accepted_count < QRSC_kEstimateCapacity) ++s->accepted_count;
        QRSC_HistoryPush(&centre, QRSC_kEstimateCapacity, 1, s->offsets);
        *ho = PublishedOffset(s, main, centre);
        // With the built-in level_up_count of 3, the third accepted centre at level 0 promotes to
        // level 1 and restarts the count; level 2 is the top.
        if (s->accepted_count >= main->level_up_count && s->level <= 1) {
            s->accepted_count = 0;
            ++s->level;
        }
    }
    *hdst = s->accepted_count != 0 ? s->level + 1 : s->level;
    return accepted;
}
