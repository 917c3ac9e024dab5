// The store file: what each setting sets, and a clear error for each bad line.
#include <gtest/gtest.h>

#include <string>

#include "qmi/sim.h"

namespace {

TEST(QmiStore, ReadsItemsAndEveryFaultSwitch) {
    qmi_sim::Store store;
    std::string error;
    // The comment-only line and the blank line are skipped, and the trailing comment after the
    // item's bytes is cut off.
    ASSERT_TRUE(
        qmi_sim::parse_store("# proximity thresholds\n"
                             "item 88 00 02 60 05   # H 512, G 96, P 5\n"
                             "\n"
                             "item 0x10 ff\n"
                             "qmi_init_failures 3\n"
                             "client_init_error -2\n"
                             "send_error -7\n"
                             "send_timeout\n"
                             "result -3\n"
                             "data_valid 0\n",
                             &store, &error))
        << error;
    ASSERT_EQ(store.items.size(), 2u);
    EXPECT_EQ(store.items[88], (std::vector<uint8_t>{0x00, 0x02, 0x60, 0x05}));
    // "0x10" is read as hexadecimal, so the item is 16.
    EXPECT_EQ(store.items[16], (std::vector<uint8_t>{0xff}));
    EXPECT_EQ(store.faults.qmi_init_failures, 3);
    EXPECT_EQ(store.faults.client_init_error, -2);
    EXPECT_EQ(store.faults.send_error, -7);
    EXPECT_TRUE(store.faults.send_timeout);
    // "result -3" wraps to 0xFFFFFFFD in the unsigned result word.
    EXPECT_EQ(store.faults.result, 0xFFFFFFFDu);
    EXPECT_EQ(store.faults.data_valid, 0);
}

TEST(QmiStore, AnEmptyFileIsAnEmptyStoreWithoutFaults) {
    qmi_sim::Store store;
    // Preset so the test can show that a successful parse replaces the whole store, back to the
    // default result 0.
    store.faults.result = 9;
    std::string error;
    ASSERT_TRUE(qmi_sim::parse_store("# nothing\n", &store, &error));
    EXPECT_TRUE(store.items.empty());
    EXPECT_EQ(store.faults.result, 0);
    // -1 is the default: data_valid then follows whether the item is stored.
    EXPECT_EQ(store.faults.data_valid, -1);
    EXPECT_FALSE(store.faults.send_timeout);
}

TEST(QmiStore, AnItemHoldsAtMostTheResponseRoomAfterByteTen) {
    std::string line = "item 88";
    // 130 bytes is the most an item may hold, as the error text below states.
    for (unsigned i = 0; i < 130; ++i) line += " 01";
    qmi_sim::Store store;
    std::string error;
    // The text has no final newline, yet getline still delivers the line.
    EXPECT_TRUE(qmi_sim::parse_store(line, &store, &error)) << error;
    EXPECT_EQ(store.items[88].size(), 130u);
    EXPECT_FALSE(qmi_sim::parse_store(line + " 01", &store, &error));
    EXPECT_EQ(error, "1: item 88 has more than 130 bytes");
}

struct BadLine {
    const char* text;
    const char* error;
};

class QmiStoreRefuses : public ::testing::TestWithParam<BadLine> {};

TEST_P(QmiStoreRefuses, NamesTheLineAndWhatIsWrong) {
    qmi_sim::Store store;
    store.faults.send_error = 4;  // untouched by a failed parse
    std::string error;
    EXPECT_FALSE(
        qmi_sim::parse_store(std::string("item 1 00\n") + GetParam().text, &store, &error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(store.faults.send_error, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, QmiStoreRefuses,
    ::testing::Values(BadLine{"colour blue", "2: unknown setting 'colour'"},
                      BadLine{"item 88", "2: item needs a number and at least one data byte"},
                      BadLine{"item -1 00", "2: item number -1 is not a 32-bit number"},
                      BadLine{"item 4294967296 00",
                              "2: item number 4294967296 is not a 32-bit number"},
                      BadLine{"item 88 0", "2: data byte 0 is not two hex digits"},
                      BadLine{"item 88 0g", "2: data byte 0g is not two hex digits"},
                      BadLine{"item 1 01", "2: item 1 is set twice"},
                      BadLine{"qmi_init_failures -1", "2: qmi_init_failures -1 is not a count"},
                      BadLine{"qmi_init_failures 2x", "2: qmi_init_failures 2x is not a count"},
                      BadLine{"qmi_init_failures", "2: qmi_init_failures takes one value"},
                      BadLine{"client_init_error 0", "2: client_init_error must be non-zero"},
                      BadLine{"send_error 0", "2: send_error must be non-zero"},
                      BadLine{"send_timeout 1", "2: send_timeout takes no value"},
                      BadLine{"result 4294967296", "2: result 4294967296 is not a 32-bit number"},
                      BadLine{"result -2147483649", "2: result -2147483649 is not a 32-bit number"},
                      BadLine{"data_valid 2", "2: data_valid 2 is not 0 or 1"}));

}  // namespace
