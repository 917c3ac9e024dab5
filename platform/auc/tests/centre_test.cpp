// The centre against the published TS 35.208 test sets: the vectors and
// triplets it hands out, its SQN bookkeeping and resynchronisation from AUTS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../text.h"
#include "auc/centre.h"
#include "milenage/hex.h"

namespace {

using auc::Centre;
using auc::SubscriberRecord;

// Parses hex into an N-byte array. Bad hex fails the current test but still returns the
// zero-filled array, so the test carries on.
template <size_t N>
std::array<uint8_t, N> h(const std::string& hex) {
    std::array<uint8_t, N> a{};
    EXPECT_TRUE(auc::text::hex_field(hex, &a)) << hex;
    return a;
}

struct TestSet {
    int number;
    std::string k, opc, rand, sqn, sqn_before, amf;
    std::string autn, res, ck, ik, ak, auts, sres, kc;
};

// Values as published; sqn_before is the set's SQN minus one, so that the
// centre's next vector carries the set's SQN.
const TestSet kSets[] = {
    {1, "465b5ce8b199b49faa5f0a2ee238a6bc", "cd63cb71954a9f4e48a5994e37a02baf",
     "23553cbe9637a89d218ae64dae47bf35", "ff9bb4d0b607", "ff9bb4d0b606", "b9b9",
     "55f328b43577b9b94a9ffac354dfafb3", "a54211d5e3ba50bf", "b40ba9a3c58b2a05bbf0d987b21bf8cb",
     "f769bcd751044604127672711c6d3441", "aa689c648370", "ba853f3c123ccf44e93596e355c6", "46f8416a",
     "eae4be823af9a08b"},
    {2, "0396eb317b6d1c36f19c1c84cd6ffd16", "53c15671c60a4b731c55b4a441c0bde2",
     "c00d603103dcee52c4478119494202e8", "fd8eef40df7d", "fd8eef40df7c", "af17",
     "39f96cd9800faf175df5b31807e258b0", "d3a628ed988620f0", "58c433ff7a7082acd424220f2b67c556",
     "21a8c1f929702adb3e738488b9f5c5da", "c47783995f72", "cd7ff630bebc1fb5eba74924b0e0", "4b20081d",
     "933b5481c192a8fb"},
    {3, "fec86ba6eb707ed08905757b1bb44b8f", "1006020f0a478bf6b699f15c062e42b3",
     "9f7c8d021accf4db213ccff0c7f71a6a", "9d0277595ffc", "9d0277595ffb", "725c",
     "ae4a3a9b4c97725c9cabc3e99baf7281", "8011c48c0c214ed2", "5dbdbb2954e8f3cde665b046179a5098",
     "59a92d3b476a0443487055cf88b2307b", "33484dc2136b", "43aeaaddd33a9f8be774d095d08b", "8c308a5e",
     "aa01739b8caa976d"},
};

// gtest calls this to name a parameter in its messages, so a failure reads "set 2" rather than a
// dump of every field.
void PrintTo(const TestSet& t, std::ostream* os) {
    *os << "set " << t.number;
}

const std::string kImsi = "001010123456789";

// A subscriber with the set's keys and AMF, whose last issued SQN is the given one.
SubscriberRecord record(const TestSet& t, const std::string& sqn) {
    SubscriberRecord r;
    r.imsi = kImsi;
    r.k = h<16>(t.k);
    r.opc = h<16>(t.opc);
    r.amf = h<2>(t.amf);
    r.sqn = h<6>(sqn);
    return r;
}

// Returns the same RAND on every call, so answers can be compared with the published values.
// Several triplets in one answer are therefore identical.
auc::RandSource fixed_rand(const std::string& rand) {
    const auto b = h<16>(rand);
    return [b] { return b; };
}

// SQN carried by an AUTN, given the AK of its RAND.
std::string sqn_of_autn(const std::string& autn_hex, const std::string& ak_hex) {
    // The first 6 bytes of an AUTN are SQN XOR AK, so XOR with AK gives the SQN back.
    const auto autn = h<16>(autn_hex);
    const auto ak = h<6>(ak_hex);
    std::array<uint8_t, 6> sqn{};
    for (size_t i = 0; i < 6; ++i) sqn[i] = static_cast<uint8_t>(autn[i] ^ ak[i]);
    return milenage::to_hex(sqn);
}

// Splits at single spaces; two spaces in a row give an empty word.
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
        const size_t j = std::min(s.find(' ', i), s.size());
        w.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return w;
}

class CentreTestSet : public ::testing::TestWithParam<TestSet> {};

TEST_P(CentreTestSet, AkaVectorIsThePublishedOne) {
    const TestSet& t = GetParam();
    // Starting at sqn_before, the next vector carries exactly the set's SQN.
    Centre c({record(t, t.sqn_before)}, fixed_rand(t.rand));
    const auc::Reply r = c.handle("AKA-REQ-AUTH " + kImsi);
    ASSERT_TRUE(r.answer);
    EXPECT_EQ(*r.answer, "AKA-RESP-AUTH " + kImsi + " " + t.rand + " " + t.autn + " " + t.ik + " " +
                             t.ck + " " + t.res);
    EXPECT_EQ(milenage::to_hex(c.find(kImsi)->sqn), t.sqn);
}

TEST_P(CentreTestSet, GsmTripletsAreTheGsmContextValues) {
    const TestSet& t = GetParam();
    Centre c({record(t, t.sqn_before)}, fixed_rand(t.rand));
    const auc::Reply r = c.handle("SIM-REQ-AUTH " + kImsi + " 3");
    ASSERT_TRUE(r.answer);
    const std::string triplet = t.kc + ":" + t.sres + ":" + t.rand;
    // With a fixed RAND all three triplets are the same published Kc:SRES:RAND.
    EXPECT_EQ(*r.answer, "SIM-RESP-AUTH " + kImsi + " " + triplet + " " + triplet + " " + triplet);
}

TEST_P(CentreTestSet, EachVectorCarriesTheNextSqn) {
    const TestSet& t = GetParam();
    Centre c({record(t, t.sqn_before)}, fixed_rand(t.rand));
    const auto first = words(*c.handle("AKA-REQ-AUTH " + kImsi).answer);
    const auto second = words(*c.handle("AKA-REQ-AUTH " + kImsi).answer);
    // Seven words: the command, IMSI, RAND, AUTN, IK, CK and RES.
    ASSERT_EQ(first.size(), 7u);
    ASSERT_EQ(second.size(), 7u);
    // AK depends only on the keys and RAND, which are the same for both vectors, so one AK unmasks
    // both AUTNs.
    EXPECT_EQ(sqn_of_autn(first[3], t.ak), t.sqn);
    const uint64_t next = milenage::sqn_value(h<6>(t.sqn)) + 1;
    // The second SQN is the set's SQN plus one, worked through sqn_value, so a carry into a higher
    // byte is handled too.
    EXPECT_EQ(sqn_of_autn(second[3], t.ak), milenage::to_hex(milenage::sqn_from_value(next)));
}

TEST_P(CentreTestSet, PublishedAutsResynchronisesToTheCardsSqn) {
    const TestSet& t = GetParam();
    // The centre starts at zero while the card's SQN, carried in the published AUTS, is the set's
    // SQN.
    Centre c({record(t, "000000000000")}, fixed_rand(t.rand));
    const auc::Reply r = c.handle("AKA-AUTS " + kImsi + " " + t.auts + " " + t.rand);
    // AKA-AUTS never gets an answer, whether or not it resynchronises.
    EXPECT_FALSE(r.answer);
    EXPECT_EQ(milenage::to_hex(c.find(kImsi)->sqn), t.sqn) << r.note;
    // The next vector is one above the card's.
    const auto next = words(*c.handle("AKA-REQ-AUTH " + kImsi).answer);
    ASSERT_EQ(next.size(), 7u);
    EXPECT_EQ(milenage::sqn_value(h<6>(sqn_of_autn(next[3], t.ak))),
              milenage::sqn_value(h<6>(t.sqn)) + 1);
}

TEST_P(CentreTestSet, AutsWithAWrongMacSKeepsTheSqn) {
    const TestSet& t = GetParam();
    Centre c({record(t, "000000000000")}, fixed_rand(t.rand));
    std::string auts = t.auts;
    // Flips the last hex digit, which lies in the AUTS's trailing MAC-S bytes, so the MAC-S check
    // must fail.
    auts.back() = auts.back() == '0' ? '1' : '0';
    EXPECT_FALSE(c.handle("AKA-AUTS " + kImsi + " " + auts + " " + t.rand).answer);
    EXPECT_EQ(milenage::to_hex(c.find(kImsi)->sqn), "000000000000");
}

TEST_P(CentreTestSet, AutsBehindTheCentreNeverWindsItBack) {
    const TestSet& t = GetParam();
    // ffffffff0000 is above every set's SQN, so the card's SQN lies behind the centre's and must
    // not replace it.
    Centre c({record(t, "ffffffff0000")}, fixed_rand(t.rand));
    c.handle("AKA-AUTS " + kImsi + " " + t.auts + " " + t.rand);
    EXPECT_EQ(milenage::to_hex(c.find(kImsi)->sqn), "ffffffff0000");
}

TEST_P(CentreTestSet, CorruptedAutnDiffersOnlyInMacA) {
    const TestSet& t = GetParam();
    // Faults{true} sets corrupt_autn_mac.
    Centre c({record(t, t.sqn_before)}, fixed_rand(t.rand), auc::Faults{true});
    const auto w = words(*c.handle("AKA-REQ-AUTH " + kImsi).answer);
    ASSERT_EQ(w.size(), 7u);
    EXPECT_NE(w[3], t.autn);
    // The first 30 hex digits are 15 bytes: SQN XOR AK, AMF and the start of MAC-A. Only the final
    // byte may change.
    EXPECT_EQ(w[3].substr(0, 30), t.autn.substr(0, 30));
    EXPECT_EQ(w[4] + w[5] + w[6], t.ik + t.ck + t.res);
}

// Each TEST_P above runs once for every set in kSets.
INSTANTIATE_TEST_SUITE_P(Published, CentreTestSet, ::testing::ValuesIn(kSets));

TEST(CentreAuts, FurtherPublishedCaseWithSqnOne) {
    SubscriberRecord r;
    r.imsi = kImsi;
    r.k = h<16>("90dca4eda45b53cf0f12d7c9c3bc6a89");
    r.opc = h<16>("cb9cccc4b9258e6dca4760379fb82581");
    r.amf = h<2>("8000");
    r.sqn = h<6>("000000000000");
    // The same RAND the AUTS below refers to.
    Centre c({r}, fixed_rand("9fddc72092c6ad036b6e464789315b78"));
    c.handle("AKA-AUTS " + kImsi +
             " 4f2039392ddd4bb4316ed4a14688 9fddc72092c6ad036b6e464789315b78");
    // The card's SQN recovered from this AUTS is 1, and the centre takes it over.
    EXPECT_EQ(milenage::to_hex(c.find(kImsi)->sqn), "000000000001");
}

TEST(CentreTriplets, CountIsTheSmallerOfTheRequestAndTheLimit) {
    struct Row {
        int limit;
        std::string max_chal;
        size_t triplets;
    };
    // Each row gives the limit, the max_chal word and the expected count. Leading zeros still read
    // as a decimal count, "2147483647" is capped at the limit, and only a count of 1 or more is
    // valid.
    const Row rows[] = {{3, "3", 3},           {3, "2", 2},           {2, "3", 2},
                        {3, "5", 3},           {3, "1", 1},           {3, "2147483647", 3},
                        {3, "01509816318", 3}, {3, "000000000002", 2}};
    for (const Row& row : rows) {
        // system_rand gives every triplet its own RAND, which the check for unlike neighbours
        // depends on.
        Centre c({record(kSets[0], "000000000000")}, auc::system_rand, {}, row.limit);
        const auto w = words(*c.handle("SIM-REQ-AUTH " + kImsi + " " + row.max_chal).answer);
        // Two words, the command and the IMSI, come before the triplets.
        EXPECT_EQ(w.size(), 2 + row.triplets) << row.limit << " " << row.max_chal;
        // One SQN per triplet.
        EXPECT_EQ(milenage::sqn_value(c.find(kImsi)->sqn), row.triplets);
        // Fresh RANDs: no two triplets alike.
        for (size_t i = 2; i + 1 < w.size(); ++i) EXPECT_NE(w[i], w[i + 1]);
    }
}

TEST(CentreRequests, FailuresAndIgnoredRequests) {
    struct Row {
        std::string request;
        std::optional<std::string> answer;
    };
    // An unknown IMSI, or a missing, non-numeric, zero, negative or over-large max_chal, gets a
    // FAILURE answer. A malformed IMSI, a wrong word count, a short AUTS, an unknown IMSI in
    // AKA-AUTS, an unknown command, an empty request or an embedded NUL gets no answer at all.
    const Row rows[] = {
        {"SIM-REQ-AUTH 001019999999999 3", "SIM-RESP-AUTH 001019999999999 FAILURE"},
        {"AKA-REQ-AUTH 001019999999999", "AKA-RESP-AUTH 001019999999999 FAILURE"},
        {"SIM-REQ-AUTH " + kImsi + " x", "SIM-RESP-AUTH " + kImsi + " FAILURE"},
        {"SIM-REQ-AUTH " + kImsi + " 0", "SIM-RESP-AUTH " + kImsi + " FAILURE"},
        {"SIM-REQ-AUTH " + kImsi + " 3x", "SIM-RESP-AUTH " + kImsi + " FAILURE"},
        {"SIM-REQ-AUTH " + kImsi + " -1", "SIM-RESP-AUTH " + kImsi + " FAILURE"},
        {"SIM-REQ-AUTH " + kImsi + " 2147483648", "SIM-RESP-AUTH " + kImsi + " FAILURE"},
        {"SIM-REQ-AUTH " + kImsi, "SIM-RESP-AUTH " + kImsi + " FAILURE"},
        {"SIM-REQ-AUTH 12ab 3", std::nullopt},
        {"AKA-REQ-AUTH", std::nullopt},
        {"AKA-REQ-AUTH " + kImsi + " extra", std::nullopt},
        {"AKA-AUTS " + kImsi + " 4f20 9fddc72092c6ad036b6e464789315b78", std::nullopt},
        {"AKA-AUTS 001019999999999 4f2039392ddd4bb4316ed4a14688 9fddc72092c6ad036b6e464789315b78",
         std::nullopt},
        {"HELLO " + kImsi, std::nullopt},
        {"", std::nullopt},
        {std::string("AKA-REQ-\0AUTH", 13), std::nullopt},
    };
    for (const Row& row : rows) {
        Centre c({record(kSets[0], "000000000000")}, auc::system_rand);
        const auc::Reply r = c.handle(row.request);
        EXPECT_EQ(r.answer, row.answer) << row.request;
        EXPECT_FALSE(r.note.empty());
        // No request here may use up an SQN, whether it fails or is ignored.
        EXPECT_EQ(milenage::to_hex(c.find(kImsi)->sqn), "000000000000") << row.request;
    }
}

TEST(CentreRequests, ExhaustedSqnFailsInsteadOfWrapping) {
    // ffffffffffff is the top of the 48-bit space, so there is no next SQN for either kind of
    // request.
    Centre c({record(kSets[0], "ffffffffffff")}, auc::system_rand);
    EXPECT_EQ(*c.handle("AKA-REQ-AUTH " + kImsi).answer, "AKA-RESP-AUTH " + kImsi + " FAILURE");
    EXPECT_EQ(*c.handle("SIM-REQ-AUTH " + kImsi + " 3").answer,
              "SIM-RESP-AUTH " + kImsi + " FAILURE");
    // A failed request leaves the SQN at the top; it does not wrap to zero.
    EXPECT_EQ(milenage::to_hex(c.find(kImsi)->sqn), "ffffffffffff");
}

}  // namespace
