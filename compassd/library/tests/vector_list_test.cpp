// Matrix-vector product, history push and per-axis extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "compass/vector_list.h"
#include "test_support.h"

namespace {

// Compares the three components exactly.
bool Same(const Vec16& a, const Vec16& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

TEST(MatVec, UsesTheInputVectorForEveryRow) {
    // A cyclic permutation only works if no row sees an already updated component.
    const Mat16 cycle{{0, 1, 0, 0, 0, 1, 1, 0, 0}};
    Vec16 v{1, 2, 3};
    // Row 0 picks y, row 1 picks z, row 2 picks x, so {1, 2, 3} becomes {2, 3, 1}.
    QRSC_MatVec(&v, &cycle);
    EXPECT_TRUE(Same(v, Vec16{2, 3, 1}));
    const Mat16 flip{{-1, 0, 0, 0, 1, 0, 0, 0, -1}};
    // Negates x and z of the previous result, so {2, 3, 1} becomes {-2, 3, -1}.
    QRSC_MatVec(&v, &flip);
    EXPECT_TRUE(Same(v, Vec16{-2, 3, -1}));
}

TEST(MatVec, SaturatesInsteadOfWrapping) {
    const Mat16 sum_rows{{1, 1, 0, -1, -1, 0, -1, 0, 0}};
    Vec16 v{30000, 30000, 5};
    // The rows give 30000+30000=60000, clamped to 32767, and -60000, clamped to -32768; row 2
    // gives -30000, which is in range.
    QRSC_MatVec(&v, &sum_rows);
    EXPECT_TRUE(Same(v, Vec16{32767, -32768, -30000}));
    // -(-32768) saturates as well.
    Vec16 w{-32768, 0, 0};
    QRSC_MatVec(&w, &sum_rows);
    // Row 2 gives -(-32768)=32768, one past the int16 maximum.
    EXPECT_EQ(w.z, 32767);
    // Products whose 32-bit sum would wrap still saturate on the right side.
    const Mat16 big{{-32768, -32768, -32768, 32767, 32767, 32767, 0, 0, 0}};
    Vec16 u{-32768, -32768, -32768};
    // Row 0 gives 3·2^30, which is above INT32_MAX, but must still clamp to 32767; row 1 gives
    // about -3.2e9, clamped to -32768.
    QRSC_MatVec(&u, &big);
    EXPECT_TRUE(Same(u, Vec16{32767, -32768, 0}));
}

TEST(HistoryPush, NewestFirstAndOldestDropped) {
    Vec16 buf[5];
    for (int j = 0; j < 5; ++j) buf[j] = Vec16{int16_t(j), int16_t(10 * j), 0};
    const Vec16 src[2] = {{100, 0, 0}, {101, 0, 0}};
    // The two new entries go to the front in source order, and the old x values 0, 1, 2 shift
    // back; 3 and 4 drop off.
    QRSC_HistoryPush(src, 5, 2, buf);
    const int16_t expected_x[5] = {100, 101, 0, 1, 2};
    for (int j = 0; j < 5; ++j) EXPECT_EQ(buf[j].x, expected_x[j]) << j;
    // The old buf[2] moved as a whole, so its y of 20 came with it.
    EXPECT_EQ(buf[4].y, 20);
}

TEST(HistoryPush, WholeBufferOrNothing) {
    Vec16 buf[3] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    const Vec16 src[4] = {{7, 7, 7}, {8, 8, 8}, {9, 9, 9}, {6, 6, 6}};
    // The buffer is left unchanged rather than partly filled.
    QRSC_HistoryPush(src, 3, 4, buf);  // n > len: nothing
    EXPECT_EQ(buf[0].x, 1);
    EXPECT_EQ(buf[2].x, 3);
    QRSC_HistoryPush(src, 3, 0, buf);  // n = 0: nothing
    QRSC_HistoryPush(src, 3, -1, buf);
    EXPECT_EQ(buf[0].x, 1);
    QRSC_HistoryPush(src, 3, 3, buf);  // n = len: replaced
    EXPECT_TRUE(Same(buf[0], src[0]));
    EXPECT_TRUE(Same(buf[1], src[1]));
    EXPECT_TRUE(Same(buf[2], src[2]));
}

TEST(AxisExtent, OddMidpointsRoundUpwards) {
    const Vec16 list[2] = {{0, -3, 1}, {1, -1, 1}};
    Vec16 max, min, centre, span;
    QRSC_AxisExtent(list, 2, &max, &min, &centre, &span);
    EXPECT_TRUE(Same(max, Vec16{1, -1, 1}));
    EXPECT_TRUE(Same(min, Vec16{0, -3, 1}));
    // On x the midpoint of 0 and 1 is 0.5 and rounds up to 1; on y the midpoint of -3 and -1 is
    // exactly -2.
    EXPECT_TRUE(Same(centre, Vec16{1, -2, 1}));
    EXPECT_TRUE(Same(span, Vec16{1, 2, 0}));
}

TEST(AxisExtent, OverflowingSpanBecomes32767) {
    const Vec16 list[3] = {{-20000, 32767, 5}, {20000, -32768, 5}, {0, 0, -32768}};
    Vec16 max, min, centre, span;
    QRSC_AxisExtent(list, 3, &max, &min, &centre, &span);
    EXPECT_TRUE(Same(span, Vec16{32767, 32767, 32767}));
    // The z span is 5-(-32768)=32773, clamped to 32767; the z centre is ceil(-16381.5)=-16381, and
    // the y centre is ceil(-0.5)=0.
    EXPECT_TRUE(Same(centre, Vec16{0, 0, -16381}));
}

TEST(AxisExtent, MidpointIsTheCeilingOfTheMeanOfTheExtremes) {
    // The fixed seed makes every run draw the same 20000 lists.
    std::mt19937 rng(31);
    for (int i = 0; i < 20000; ++i) {
        Vec16 list[4];
        for (Vec16& v : list) v = Vec16{int16_t(rng()), int16_t(rng()), int16_t(rng())};
        Vec16 max, min, centre, span;
        QRSC_AxisExtent(list, 4, &max, &min, &centre, &span);
        const int32_t lo = std::min({list[0].x, list[1].x, list[2].x, list[3].x});
        const int32_t hi = std::max({list[0].x, list[1].x, list[2].x, list[3].x});
        ASSERT_EQ(min.x, lo);
        ASSERT_EQ(max.x, hi);
        ASSERT_EQ(centre.x, static_cast<int32_t>(std::ceil((lo + hi) / 2.0)));
        ASSERT_EQ(span.x, hi - lo > 32767 ? 32767 : hi - lo);
    }
}

TEST(AxisExtent, EmptyListGivesZeros) {
    Vec16 max{9, 9, 9}, min{9, 9, 9}, centre{9, 9, 9}, span{9, 9, 9};
    // With a count of 0, the earlier 9s must be overwritten with zeros.
    QRSC_AxisExtent(nullptr, 0, &max, &min, &centre, &span);
    EXPECT_TRUE(Same(max, Vec16{0, 0, 0}));
    EXPECT_TRUE(Same(span, Vec16{0, 0, 0}));
}
