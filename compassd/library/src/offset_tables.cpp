// Built-in parameter tables of the offset estimator.
#include "compass/offset_estimator.h"

namespace {

// Fields: n_samples, n_estimates, min_step, min_axis_span, min_span_sum,
// max_estimate_span, min_thickness, max_radius, min_radius, max_spread_ratio,
// level_up_count, average_count, group_up_radius, group_down_radius.
constexpr QRSC_OffsetParams kMainGroup0[3] = {
    {16, 3, 16, 144, 928, 80, 64, 1167, 300, 500, 3, 3, 640, -1},
    {20, 6, 48, 176, 1152, 64, 144, 833, 300, 460, 3, 3, 640, -1},
    {24, 8, 48, 208, 1248, 40, 224, 833, 300, 420, 3, 3, 640, -1},
};

constexpr QRSC_OffsetParams kMainGroup1[3] = {
    {16, 3, 16, 144, 928, 80, 64, 1167, 300, 500, 3, 3, -1, 480},
    {20, 6, 48, 320, 2080, 80, 240, 1167, 417, 280, 3, 3, -1, 480},
    {24, 8, 48, 384, 2240, 48, 400, 1167, 500, 280, 3, 3, -1, 480},
};

constexpr QRSC_OffsetParams kStage1Group0[3] = {
    {16, 3, 16, 144, 928, 80, 64, 1167, 300, 500, 255, 3, -1, -1},
    {20, 3, 48, 144, 928, 80, 64, 1167, 300, 500, 255, 3, -1, -1},
    {24, 3, 48, 144, 928, 80, 64, 1167, 300, 500, 255, 3, -1, -1},
};

}  // namespace

const QRSC_OffsetParams* const QRSC_BuiltinMainTable[2] = {kMainGroup0, kMainGroup1};
const QRSC_OffsetParams* const QRSC_BuiltinStage1Table[1] = {kStage1Group0};
