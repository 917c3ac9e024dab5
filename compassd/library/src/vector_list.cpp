/*
 * Fixed-point helpers on caller-owned 16-bit vectors. One is an in-place 3x3 matrix product that
 * saturates each row. One puts a batch of new entries at the front of a history buffer. One
 * summarises a list per axis as maximum, minimum, midpoint and span. They share no state.
 */
#include "compass/vector_list.h"

#include "wrap.h"

using namespace compass_detail;

void QRSC_MatVec(Vec16* v, const Mat16* m) {
    // The input is copied first because each row overwrites a component of *v that later rows
    // still read.
    const int64_t in[3] = {v->x, v->y, v->z};
    for (int row = 0; row < 3; ++row) {
        // Three 16x16-bit products can exceed 32 bits for large entries; the
        // sum is formed wide so that it saturates instead of wrapping.
        int64_t s = 0;
        for (int col = 0; col < 3; ++col) s += m->e[3 * row + col] * in[col];
        Axis(*v, row) = Sat16(s);
    }
}

void QRSC_HistoryPush(const Vec16* src, int16_t len, int16_t n, Vec16* buf) {
    if (len < n || n <= 0) return;
    // Runs top-down so each entry is moved before it is overwritten; the last n entries drop off
    // the end.
    for (int j = len - 1; j >= n; --j) buf[j] = buf[j - n];
    for (int j = 0; j < n; ++j) buf[j] = src[j];
}

void QRSC_AxisExtent(const Vec16* list, int16_t count, Vec16* max, Vec16* min, Vec16* centre,
                     Vec16* span) {
    // An empty or negative count zeroes all four outputs rather than reading list[0].
    if (count < 1) {
        *max = *min = *centre = *span = Vec16{0, 0, 0};
        return;
    }
    Vec16 hi = list[0];
    Vec16 lo = list[0];
    for (int j = 1; j < count; ++j) {
        for (int i = 0; i < 3; ++i) {
            const int16_t c = Axis(list[j], i);
            if (c > Axis(hi, i)) Axis(hi, i) = c;
            if (c < Axis(lo, i)) Axis(lo, i) = c;
        }
    }
    Vec16 mid;
    Vec16 width;
    for (int i = 0; i < 3; ++i) {
        const int16_t h = Axis(hi, i);
        const int16_t l = Axis(lo, i);
        // Halving each end before adding keeps the sum in range; an odd end adds 1, e.g. l=2, h=3
        // gives 1+1+1=3.
        Axis(mid, i) = static_cast<int16_t>((l >> 1) + (h >> 1) + (((h | l) & 1) ? 1 : 0));
        const int16_t d = Trunc16(h - l);
        // A span above 32767, e.g. 32767 - (-32768) = 65535, truncates to a negative value and is
        // clamped.
        Axis(width, i) = d < 0 ? int16_t{32767} : d;
    }
    *max = hi;
    *min = lo;
    *centre = mid;
    *span = width;
}
