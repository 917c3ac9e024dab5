// The agent's request parsing, answers and card calls, with the look-alike
// library loaded the way the agent loads libsubscred.so.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "card.h"
#include "requests.h"

namespace {

using namespace simagent;

// Four fixed inputs from which the look-alike library's answers can be worked out by hand; the
// third RAND is the byte-reverse of the first.
const std::string kRand1 = "00112233445566778899aabbccddeeff";
const std::string kRand2 = "0123456789abcdef0011223344556677";
const std::string kRand3 = "ffeeddccbbaa99887766554433221100";
// No run of four 'a' digits occurs in the AUTN, nor in any expected answer built from these
// values, so the "aaaa" check further down can only match stale 0xAA bytes.
const std::string kAutn = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

// What the look-alike library answers (see fake_subscred.cpp).
const std::string kKc1 = "8888888888888888", kSres1 = "00112233";
// Kc is the first eight RAND bytes xor the last eight, e.g. 01^00=01, 23^11=32, ..., ef^77=98;
// SRES is the first four RAND bytes.
const std::string kKc2 = "01326754cdfeab98", kSres2 = "01234567";
// Reversing RAND1 leaves every xor pair at 0x88, so Kc3 equals Kc1 while SRES differs.
const std::string kKc3 = "8888888888888888", kSres3 = "ffeeddcc";
const std::string kIk = "a0b08090e0f0c0d02030001060704050";  // kRand1 xor kAutn

// Decoding turns hex into bytes, e.g. "ff" becomes 0xff, and upper-case AUTN digits are accepted.
TEST(ParseRequest, AcceptsTheTwoKinds) {
    std::string error;
    auto r = parse_request("GSM-AUTH:" + kRand1 + ":" + kRand2, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->kind, Request::Kind::kGsm);
    EXPECT_EQ(r->rands.size(), 2u);
    r = parse_request("GSM-AUTH:" + kRand1 + ":" + kRand2 + ":" + kRand3, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->rands.size(), 3u);
    EXPECT_EQ(r->rands[2][0], 0xff);
    r = parse_request("UMTS-AUTH:" + kRand1 + ":A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->kind, Request::Kind::kUmts);
    EXPECT_EQ(r->autn[15], 0xaf);
}

// Each row pairs a payload with the exact reason text. They show that kinds are case-sensitive,
// that a payload with no colon counts 0 RANDs, that a trailing colon adds an empty RAND, that
// spaces are not trimmed, and that a non-printable byte is shown as '?'.
TEST(ParseRequest, RefusesMalformedPayloadsWithAReason) {
    struct Row {
        std::string payload, error;
    };
    const Row rows[] = {
        {"", "unknown request kind ''"},
        {"GSM-AUTH", "GSM-AUTH needs 2 or 3 RANDs, got 0"},
        {"GSM-AUTH:" + kRand1, "GSM-AUTH needs 2 or 3 RANDs, got 1"},
        {"GSM-AUTH:" + kRand1 + ":" + kRand2 + ":" + kRand3 + ":" + kRand1,
         "GSM-AUTH needs 2 or 3 RANDs, got 4"},
        {"GSM-AUTH:" + kRand1 + ":" + kRand2.substr(2),
         "RAND2 must be 32 hex digits, got '" + kRand2.substr(2) + "'"},
        {"GSM-AUTH:" + kRand1 + ":" + kRand2 + ":", "RAND3 must be 32 hex digits, got ''"},
        {"GSM-AUTH:zz112233445566778899aabbccddeeff:" + kRand2,
         "RAND1 must be 32 hex digits, got 'zz112233445566778899aabbccddeeff'"},
        {"UMTS-AUTH:" + kRand1, "UMTS-AUTH needs RAND and AUTN"},
        {"UMTS-AUTH:" + kRand1 + ":" + kAutn + ":00", "UMTS-AUTH needs RAND and AUTN"},
        {"UMTS-AUTH:" + kRand1 + ":" + kAutn + "0",
         "AUTN must be 32 hex digits, got '" + kAutn + "0'"},
        {"UMTS-AUTH: " + kRand1.substr(1) + ":" + kAutn,
         "RAND must be 32 hex digits, got ' " + kRand1.substr(1) + "'"},
        {"UMTS-AUTS:" + kRand1, "unknown request kind 'UMTS-AUTS'"},
        {"gsm-auth:" + kRand1 + ":" + kRand2, "unknown request kind 'gsm-auth'"},
        {std::string("GSM\x01-AUTH"), "unknown request kind 'GSM?-AUTH'"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(parse_request(row.payload, &error)) << row.payload;
        EXPECT_EQ(error, row.error) << row.payload;
    }
}

// The "<3>" prefix is optional but must be whole, the network id must be one or more digits, and a
// newline or the " needed for SSID" tail is cut off. The payload itself is not checked here, which
// is why "UMTS-AUTH:x" passes.
TEST(ControlEvent, RecognisesOnlySimRequests) {
    struct Row {
        std::string event;
        std::optional<std::string> netid, payload;
    };
    const Row rows[] = {
        {"<3>CTRL-REQ-SIM-0:GSM-AUTH:" + kRand1 + ":" + kRand2 + " needed for SSID ", "0",
         "GSM-AUTH:" + kRand1 + ":" + kRand2},
        {"<3>CTRL-REQ-SIM-12:UMTS-AUTH:" + kRand1 + ":" + kAutn + " needed for SSID lab", "12",
         "UMTS-AUTH:" + kRand1 + ":" + kAutn},
        {"CTRL-REQ-SIM-3:UMTS-AUTH:x\n", "3", "UMTS-AUTH:x"},
        {"<3>CTRL-EVENT-EAP-STARTED EAP authentication started", std::nullopt, std::nullopt},
        {"<3>CTRL-REQ-PASSWORD-0:Password needed for SSID ", std::nullopt, std::nullopt},
        {"<3>CTRL-REQ-SIM-:GSM-AUTH", std::nullopt, std::nullopt},
        {"<3>CTRL-REQ-SIM-a:GSM-AUTH", std::nullopt, std::nullopt},
        {"<3>CTRL-REQ-SIM-0", std::nullopt, std::nullopt},
        {"<3CTRL-REQ-SIM-0:GSM-AUTH", std::nullopt, std::nullopt},
        {"OK\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto r = parse_control_event(row.event);
        ASSERT_EQ(r.has_value(), row.netid.has_value()) << row.event;
        if (!r) continue;
        EXPECT_EQ(r->netid, *row.netid);
        EXPECT_EQ(r->payload, *row.payload);
    }
    // The answer line is the network id and the payload joined as "CTRL-RSP-SIM-<id>:<payload>".
    EXPECT_EQ(control_answer("7", "FAILURE"), "CTRL-RSP-SIM-7:FAILURE");
}

// Only the first len characters count, and a trailing 'f' filler is dropped before the
// 6-to-15-digit check. So "00101f" with len 6 shrinks to five digits and is refused, and len 0, -1
// or 21 is refused.
TEST(CardImsi, FillerDroppedAndOnlyImsisAccepted) {
    struct Row {
        std::string text;
        int32_t len;
        std::optional<std::string> imsi;
    };
    const Row rows[] = {
        {"001010123456789", 15, "001010123456789"},
        {"00101012345678f", 15, "00101012345678"},
        {"001010123456789xxxxx", 15, "001010123456789"},
        {"001010", 6, "001010"},
        {"00101", 5, std::nullopt},
        {"00101f", 6, std::nullopt},
        {"0010a0123456789", 15, std::nullopt},
        {"0010101234567890", 16, std::nullopt},
        {"001010123456789", 0, std::nullopt},
        {"001010123456789", -1, std::nullopt},
        {"00101012345678900000", 21, std::nullopt},
    };
    for (const Row& row : rows) {
        // The buffer starts zeroed and holds 24 bytes, so len 21 stays inside it.
        char buf[24] = {};
        std::copy(row.text.begin(), row.text.end(), buf);
        EXPECT_EQ(imsi_from_card_text(buf, row.len), row.imsi) << row.text << " " << row.len;
    }
}

class LoadedCard : public ::testing::Test {
protected:
    // Clearing the variables makes every test start from the look-alike's defaults ("ok" results
    // and the 15-digit IMSI) with no call log. Values set by an earlier test do not carry over.
    void SetUp() override {
        unsetenv("FAKE_SUBSCRED_SIM");
        unsetenv("FAKE_SUBSCRED_USIM");
        unsetenv("FAKE_SUBSCRED_IMSI");
        unsetenv("FAKE_SUBSCRED_LOG");
        std::string error;
        // FAKE_SUBSCRED is a macro giving the path handed to the loader, in place of the real
        // library's.
        auto c = load_card_library(FAKE_SUBSCRED, &error);
        ASSERT_TRUE(c) << error;
        card = *c;
    }
    CardCalls card;
};

// Each row sets the GSM and UMTS result modes before answering. The rows show that RES lengths 4,
// 8 and 16 are accepted while 0, 3 and 17 fail. A resync needs the reported length of 14: AUTS is
// AUTN's first 14 bytes, which gives 28 hex digits, and a length of 13 fails.
TEST_F(LoadedCard, AnswersFollowTheLibrarysResults) {
    struct Row {
        const char* sim;
        const char* usim;
        std::string payload, answer;
    };
    const std::string gsm2 = "GSM-AUTH:" + kRand1 + ":" + kRand2;
    const std::string gsm3 = gsm2 + ":" + kRand3;
    const std::string umts = "UMTS-AUTH:" + kRand1 + ":" + kAutn;
    const Row rows[] = {
        {"ok", "ok", gsm2, "GSM-AUTH:" + kKc1 + ":" + kSres1 + ":" + kKc2 + ":" + kSres2},
        {"ok", "ok", gsm3,
         "GSM-AUTH:" + kKc1 + ":" + kSres1 + ":" + kKc2 + ":" + kSres2 + ":" + kKc3 + ":" + kSres3},
        {"-1", "ok", gsm3, "FAILURE"},
        {"5", "ok", gsm2, "FAILURE"},
        {"ok", "ok", umts, "UMTS-AUTH:" + kIk + ":" + kAutn + ":" + kRand1.substr(0, 16)},
        {"ok", "res:4", umts, "UMTS-AUTH:" + kIk + ":" + kAutn + ":" + kRand1.substr(0, 8)},
        {"ok", "res:16", umts, "UMTS-AUTH:" + kIk + ":" + kAutn + ":" + kRand1},
        {"ok", "res:3", umts, "FAILURE"},
        {"ok", "res:17", umts, "FAILURE"},
        {"ok", "res:0", umts, "FAILURE"},
        {"ok", "sync", umts, "UMTS-AUTS:" + kAutn.substr(0, 28)},
        {"ok", "sync:13", umts, "FAILURE"},
        {"ok", "-1", umts, "FAILURE"},
        {"ok", "7", umts, "FAILURE"},
        {"ok", "ok", "UMTS-AUTH:" + kRand1, "FAILURE"},
    };
    for (const Row& row : rows) {
        setenv("FAKE_SUBSCRED_SIM", row.sim, 1);
        setenv("FAKE_SUBSCRED_USIM", row.usim, 1);
        const Answer a = answer_payload(card, row.payload);
        EXPECT_EQ(a.payload, row.answer) << row.sim << " " << row.usim << " " << row.payload;
        // A "FAILURE" answer must carry a reason, and any other answer must carry none.
        EXPECT_EQ(a.error.empty(), row.answer != "FAILURE") << a.error;
        // Stale bytes of a failed call never reach an answer.
        EXPECT_EQ(a.payload.find("aaaa"), std::string::npos) << a.payload;
    }
}

// The IMSI text set in the environment is read on each call, so the later calls see "-" (result
// -1) and then a 4-digit IMSI. The check of the text's length and digits produces the second
// reason.
TEST_F(LoadedCard, ReadImsiRetriesThenReportsTheReason) {
    std::string error;
    EXPECT_EQ(read_imsi(card, 1, 0, &error), "001010123456789");
    setenv("FAKE_SUBSCRED_IMSI", "-", 1);
    EXPECT_FALSE(read_imsi(card, 3, 1, &error));
    EXPECT_EQ(error, "eap_get_imsi returned -1");
    setenv("FAKE_SUBSCRED_IMSI", "0010", 1);
    EXPECT_FALSE(read_imsi(card, 3, 1, &error));
    EXPECT_EQ(error, "the card's IMSI '0010' is not 6 to 15 decimal digits");
}

// A library that cannot be opened gives an error that starts with a fixed prefix, and the text
// after it is only checked as a prefix. A library that opens but lacks the expected calls is
// refused with the missing name UwCard_init.
TEST(LoadCardLibrary, ReportsMissingLibraryAndMissingNames) {
    std::string error;
    EXPECT_FALSE(load_card_library("/nonexistent/libsubscred.so", &error));
    EXPECT_EQ(error.rfind("cannot load /nonexistent/libsubscred.so: ", 0), 0u) << error;
    EXPECT_FALSE(load_card_library("libc.so.6", &error));
    EXPECT_EQ(error, "libc.so.6: the library does not export UwCard_init");
}

}  // namespace
