// The subscriber list: what it accepts and how it reports what it refuses.
#include <gtest/gtest.h>

#include "auc/subscribers.h"
#include "milenage/hex.h"

namespace {

const std::string kLine =
    "001010123456789 465b5ce8b199b49faa5f0a2ee238a6bc cd63cb71954a9f4e48a5994e37a02baf b9b9 "
    "ff9bb4d0b606";

// Accepts a comment, a blank line, a CRLF ending, a leading tab, uppercase hex and a last line
// without a newline.
TEST(Subscribers, ReadsFieldsSkippingCommentsAndBlankLines) {
    std::string error;
    const auto r = auc::parse_subscribers(
        "# test subscribers\n\n" + kLine + "\r\n\t001010000000001 " +
            "00112233445566778899AABBCCDDEEFF ffeeddccbbaa99887766554433221100 8000 000000000020",
        &error);
    ASSERT_TRUE(r) << error;
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].imsi, "001010123456789");
    EXPECT_EQ(milenage::to_hex((*r)[0].k), "465b5ce8b199b49faa5f0a2ee238a6bc");
    EXPECT_EQ(milenage::to_hex((*r)[0].opc), "cd63cb71954a9f4e48a5994e37a02baf");
    EXPECT_EQ(milenage::to_hex((*r)[0].amf), "b9b9");
    EXPECT_EQ(milenage::to_hex((*r)[0].sqn), "ff9bb4d0b606");
    EXPECT_EQ((*r)[1].imsi, "001010000000001");
    // Uppercase hex in the list comes back lowercase from to_hex.
    EXPECT_EQ(milenage::to_hex((*r)[1].k), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(milenage::to_hex((*r)[1].sqn), "000000000020");
}

TEST(Subscribers, RefusesMalformedListsWithTheLine) {
    struct Row {
        std::string text, error;
    };
    const std::string k = "465b5ce8b199b49faa5f0a2ee238a6bc";
    const Row rows[] = {
        {"", "no subscribers"},
        {"# only a comment\n", "no subscribers"},
        {"001010123456789 " + k + " " + k + " b9b9", "line 1: expected IMSI K OPc AMF SQN"},
        {"\n" + kLine + " extra", "line 2: expected IMSI K OPc AMF SQN"},
        {"00101 " + k + " " + k + " b9b9 000000000000",
         "line 1: IMSI must be 6 to 15 decimal digits"},
        {"0010101234567890 " + k + " " + k + " b9b9 000000000000",
         "line 1: IMSI must be 6 to 15 decimal digits"},
        {"00101012345678a " + k + " " + k + " b9b9 000000000000",
         "line 1: IMSI must be 6 to 15 decimal digits"},
        {"001010123456789 " + k.substr(1) + " " + k + " b9b9 000000000000",
         "line 1: K must be 32 hex digits"},
        {"001010123456789 " + k + " " + k + "00 b9b9 000000000000",
         "line 1: OPc must be 32 hex digits"},
        {"001010123456789 " + k + " " + k + " b9g9 000000000000",
         "line 1: AMF must be 4 hex digits"},
        {"001010123456789 " + k + " " + k + " b9b9 0000000000",
         "line 1: SQN must be 12 hex digits"},
        {kLine + "\n" + kLine, "line 2: IMSI 001010123456789 listed twice"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(auc::parse_subscribers(row.text, &error)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
}

TEST(Subscribers, MissingFileIsReportedByName) {
    std::string error;
    // A file that cannot be opened gives no list, and the error names the path as given.
    EXPECT_FALSE(auc::load_subscribers("/nonexistent/subscribers", &error));
    EXPECT_EQ(error, "cannot read /nonexistent/subscribers");
}

}  // namespace
