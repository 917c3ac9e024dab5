// The threshold line's two forms and the low threshold's cut, row by row;
// each expectation worked out by hand from the rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "thresholds.h"

namespace {

struct Row {
    uint16_t h;
    uint8_t p;
    uint8_t g;
    const char* line;
};

// The inputs name the row (the structure's bytes would include its padding
// and the address of the text, which changes from run to run).
void PrintTo(const Row& row, std::ostream* os) {
    *os << 'H' << row.h << "_P" << unsigned{row.p} << "_G" << unsigned{row.g};
}

class ThresholdLine : public ::testing::TestWithParam<Row> {};

TEST_P(ThresholdLine, IsFormattedByTheRule) {
    const Row& row = GetParam();
    char buf[proxcal::kLineSize];
    std::memset(buf, '#', sizeof buf);
    const int len = proxcal::format_threshold_line({row.h, row.p, row.g}, buf);
    EXPECT_EQ(std::string(buf), row.line);
    EXPECT_EQ(len, static_cast<int>(std::strlen(row.line)));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ThresholdLine,
    ::testing::Values(Row{512, 5, 96, "H512P5G96"},    // G 96, P in 1..29
                      Row{512, 1, 32, "H512P1G32"},    // lowest P
                      Row{512, 29, 32, "H512P29G32"},  // highest P
                      Row{512, 0, 96, "H512L96"},      // P 0: L = 96
                      Row{512, 30, 96, "H512L409"},    // P 30: L = 7776 > 512 -> 2048 / 5
                      Row{512, 1, 33, "H512L289"},     // G 33: L = 256 + 33
                      Row{512, 1, 64, "H512L320"},
                      Row{512, 2, 0, "H512L512"},                  // L equal to H stays
                      Row{512, 2, 1, "H512L409"},                  // L one above H is cut
                      Row{1, 0, 0, "H1L0"}, Row{1, 0, 2, "H1L0"},  // 4 / 5 = 0
                      Row{18432, 255, 255, "H18432L14745"},        // 73728 / 5 = 14745.6
                      Row{65535, 255, 255, "H65535L65535"},        // the longest line
                      Row{0, 0, 0, "H0L0"}));

}  // namespace
