#include "compass/decomposition.h"

#include "compass/vector_list.h"
#include "wrap.h"

using namespace compass_detail;

void QRSC_ClearHistory(Vec16 hhistory[32]) {
    for (int j = 0; j < QRSC_kHistoryLength; ++j) hhistory[j] = QRSC_kInvalidVec;
}

namespace {

bool IsSupportedAverage(int16_t avg_len) {
    return avg_len == 1 || avg_len == 2 || avg_len == 4 || avg_len == 8 || avg_len == 16 ||
           avg_len == 32;
}

// Sensitivity-adjusted field in tenths of a count: raw x 10 x (asa + 128) / 256.
int32_t Adjust(int16_t low, int16_t high, int16_t asa) {
    const int32_t raw = Trunc16(Add32(low, Mul32(high, 256)));
    const int32_t k = Trunc16(asa + 128);
    return Mul32(Mul32(raw, 10), k) >> 8;
}

// Mean of the newest entries, growing through 1, 2, 4, ... entries as the
// history fills so that a partly filled power-of-two block is never averaged.
Vec16 Average(const Vec16* hhistory, int16_t avg_len) {
    int32_t sum[3] = {hhistory[0].x, hhistory[0].y, hhistory[0].z};
    int covered = 1;
    for (int j = 1; j < avg_len; ++j) {
        // Entering a new power-of-two block: take it only if its last entry is filled.
        if ((j & (j - 1)) == 0 && QRSC_IsInvalid(hhistory[2 * j - 1])) break;
        for (int i = 0; i < 3; ++i) sum[i] += Axis(hhistory[j], i);
        covered = j + 1;
    }
    const int shift = __builtin_ctz(static_cast<unsigned>(covered));  // covered is a power of two
    Vec16 mean;
    for (int i = 0; i < 3; ++i) Axis(mean, i) = Trunc16(sum[i] >> shift);
    return mean;
}

}  // namespace

int16_t QRSC_Decomp5310(const int16_t raw_regs[8], int16_t avg_len, const int16_t asa[3],
                        Vec16 hhistory[32], Vec32* hbase, int16_t* new_count, Vec16* have,
                        int16_t* overrun, int16_t* data_error, int16_t* sensor_overflow,
                        int16_t* base_moved) {
    if (!IsSupportedAverage(avg_len)) return 0;

    *new_count = 1;
    const int16_t st1 = raw_regs[0];
    const int16_t st2 = raw_regs[7];
    *overrun = (st1 & QRSC_kSt1Overrun) ? 1 : 0;
    *data_error = (st2 & QRSC_kSt2DataError) ? 1 : 0;
    *sensor_overflow = (st2 & QRSC_kSt2SensorOverflow) ? 1 : 0;
    *base_moved = 0;
    if (*data_error == 1 || *sensor_overflow == 1) return 1;

    int32_t adj[3];
    int32_t rel[3];
    for (int i = 0; i < 3; ++i) {
        adj[i] = Adjust(raw_regs[1 + 2 * i], raw_regs[2 + 2 * i], asa[i]);
        rel[i] = Sub32(adj[i], Axis(*hbase, i));
        if (rel[i] < -QRSC_kWindow || rel[i] > QRSC_kWindow) *base_moved = 1;
    }

    Vec16 sample{0, 0, 0};
    if (*base_moved == 1) {
        // Restart the history around the current field.
        QRSC_ClearHistory(hhistory);
        *hbase = Vec32{adj[0], adj[1], adj[2]};
    } else {
        sample = Vec16{Trunc16(rel[0]), Trunc16(rel[1]), Trunc16(rel[2])};
    }
    QRSC_HistoryPush(&sample, QRSC_kHistoryLength, *new_count, hhistory);
    *have = Average(hhistory, avg_len);
    return 1;
}

void QRSC_RebaseOffset(const Vec32* old_hbase, const Vec32* new_hbase, Vec16* ho, Vec32* ho_wide,
                       int16_t* overflow) {
    *overflow = 0;
    for (int i = 0; i < 3; ++i) {
        const int32_t wide =
            Sub32(Add32(Axis(*ho_wide, i), Axis(*old_hbase, i)), Axis(*new_hbase, i));
        Axis(*ho_wide, i) = wide;
        Axis(*ho, i) = Sat16(wide);
        if (wide > 32767 || wide < -32768) *overflow = 1;
    }
}
