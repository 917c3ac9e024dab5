// Milenage, AES-128 and the conversion functions against the published
// 3GPP TS 35.208 test sets (and the FIPS-197 AES example).
#include <gtest/gtest.h>

#include <string>

#include "milenage/hex.h"
#include "milenage/milenage.h"

namespace {

using namespace milenage;

// Parses hex into an N-byte array. A bad or wrong-length string fails the current test but returns
// zeros, so the remaining checks still run and report.
template <size_t N>
std::array<uint8_t, N> h(const std::string& text) {
    const auto v = from_hex(text);
    EXPECT_TRUE(v && v->size() == N) << text;
    std::array<uint8_t, N> a{};
    if (v && v->size() == N) std::copy(v->begin(), v->end(), a.begin());
    return a;
}

// All values are hex strings compared with to_hex output, so they must be lower case.
struct TestSet {
    int number;
    std::string k, rand, sqn, amf, op, opc;
    std::string mac_a, mac_s, res, ak, ak_star, ck, ik;
    std::string autn, auts, sres, kc;
};

const TestSet kSets[] = {
    {1, "465b5ce8b199b49faa5f0a2ee238a6bc", "23553cbe9637a89d218ae64dae47bf35", "ff9bb4d0b607",
     "b9b9", "cdc202d5123e20f62b6d676ac72cb318", "cd63cb71954a9f4e48a5994e37a02baf",
     "4a9ffac354dfafb3", "01cfaf9ec4e871e9", "a54211d5e3ba50bf", "aa689c648370", "451e8beca43b",
     "b40ba9a3c58b2a05bbf0d987b21bf8cb", "f769bcd751044604127672711c6d3441",
     "55f328b43577b9b94a9ffac354dfafb3", "ba853f3c123ccf44e93596e355c6", "46f8416a",
     "eae4be823af9a08b"},
    {2, "0396eb317b6d1c36f19c1c84cd6ffd16", "c00d603103dcee52c4478119494202e8", "fd8eef40df7d",
     "af17", "ff53bade17df5d4e793073ce9d7579fa", "53c15671c60a4b731c55b4a441c0bde2",
     "5df5b31807e258b0", "a8c016e51ef4a343", "d3a628ed988620f0", "c47783995f72", "30f1197061c1",
     "58c433ff7a7082acd424220f2b67c556", "21a8c1f929702adb3e738488b9f5c5da",
     "39f96cd9800faf175df5b31807e258b0", "cd7ff630bebc1fb5eba74924b0e0", "4b20081d",
     "933b5481c192a8fb"},
    {3, "fec86ba6eb707ed08905757b1bb44b8f", "9f7c8d021accf4db213ccff0c7f71a6a", "9d0277595ffc",
     "725c", "dbc59adcb6f9a0ef735477b7fadf8374", "1006020f0a478bf6b699f15c062e42b3",
     "9cabc3e99baf7281", "95814ba2b3044324", "8011c48c0c214ed2", "33484dc2136b", "deacdd848cc6",
     "5dbdbb2954e8f3cde665b046179a5098", "59a92d3b476a0443487055cf88b2307b",
     "ae4a3a9b4c97725c9cabc3e99baf7281", "43aeaaddd33a9f8be774d095d08b", "8c308a5e",
     "aa01739b8caa976d"},
};

// Lets gtest name a failing parameter by its set number instead of dumping the struct's bytes.
void PrintTo(const TestSet& t, std::ostream* os) {
    *os << "set " << t.number;
}

class MilenageTestSet : public ::testing::TestWithParam<TestSet> {};

TEST_P(MilenageTestSet, ReproducesEveryPublishedValue) {
    const TestSet& t = GetParam();
    const auto k = h<16>(t.k);
    const auto rand = h<16>(t.rand);
    const auto sqn = h<6>(t.sqn);
    const auto amf = h<2>(t.amf);
    const auto op = h<16>(t.op);

    // OPc is derived from OP rather than read from the set, so an error in opc_from_op shows up in
    // every later comparison too.
    const Block opc = opc_from_op(k.data(), op.data());
    EXPECT_EQ(to_hex(opc), t.opc);
    const Subscriber s = make_subscriber(k.data(), opc.data());

    EXPECT_EQ(to_hex(f1(s, rand, sqn, amf)), t.mac_a);
    EXPECT_EQ(to_hex(f1_star(s, rand, sqn, amf)), t.mac_s);
    const Vector v = f2345(s, rand);
    EXPECT_EQ(to_hex(v.res), t.res);
    EXPECT_EQ(to_hex(v.ck), t.ck);
    EXPECT_EQ(to_hex(v.ik), t.ik);
    EXPECT_EQ(to_hex(v.ak), t.ak);
    EXPECT_EQ(to_hex(f5_star(s, rand)), t.ak_star);

    EXPECT_EQ(to_hex(make_autn(s, rand, sqn, amf)), t.autn);
    // The set's SQN serves as SQN_MS for the resynchronisation token.
    EXPECT_EQ(to_hex(make_auts(s, rand, sqn)), t.auts);
    // c2 folds the 8-byte RES, with bytes 8-15 zero-padded.
    EXPECT_EQ(to_hex(c2(v.res.data(), v.res.size())), t.sres);
    EXPECT_EQ(to_hex(c3(v.ck, v.ik)), t.kc);
}

TEST_P(MilenageTestSet, AutsOpensToTheSqnItCarries) {
    const TestSet& t = GetParam();
    const auto k = h<16>(t.k);
    // This test uses the set's stored OPc, so it does not depend on opc_from_op.
    const auto opc = h<16>(t.opc);
    const Subscriber s = make_subscriber(k.data(), opc.data());
    const auto rand = h<16>(t.rand);
    Auts auts = h<14>(t.auts);
    Sqn sqn{};
    // ASSERT stops the test here, because the checks below rely on the MAC matching.
    ASSERT_TRUE(open_auts(s, rand, auts, &sqn));
    EXPECT_EQ(to_hex(sqn), t.sqn);
    auts[13] ^= 1;  // a MAC-S off by one bit
    // sqn is written again here, but only the failed MAC-S check is tested.
    EXPECT_FALSE(open_auts(s, rand, auts, &sqn));
}

INSTANTIATE_TEST_SUITE_P(Ts35208, MilenageTestSet, ::testing::ValuesIn(kSets),
                         [](const auto& info) {
                             // Test names become Set1, Set2 and Set3 from each set's number.
                             return "Set" + std::to_string(info.param.number);
                         });

// Checks AES-128 alone, apart from Milenage.
TEST(Aes128, EncryptsTheFips197Example) {
    const auto key = h<16>("000102030405060708090a0b0c0d0e0f");
    const auto plain = h<16>("00112233445566778899aabbccddeeff");
    EXPECT_EQ(to_hex(aes128_encrypt(aes128_expand(key.data()), plain)),
              "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(Milenage, ResynchronisationExampleWithSqnOne) {
    const auto k = h<16>("90dca4eda45b53cf0f12d7c9c3bc6a89");
    const auto opc = h<16>("cb9cccc4b9258e6dca4760379fb82581");
    const auto rand = h<16>("9fddc72092c6ad036b6e464789315b78");
    const Subscriber s = make_subscriber(k.data(), opc.data());
    EXPECT_EQ(to_hex(f5_star(s, rand)), "4f2039392ddc");
    // With SQN 1, the masked SQN is AK* with its last byte xored with 01: dc ^ 01 = dd, so the
    // AUTS begins 4f2039392ddd.
    EXPECT_EQ(to_hex(make_auts(s, rand, sqn_from_value(1))), "4f2039392ddd4bb4316ed4a14688");
}

TEST(Conversion, C2PadsAShortResAndFoldsALongOne) {
    const auto four = h<4>("01020304");
    // A 4-byte RES is padded with three zero words, so SRES equals the RES.
    EXPECT_EQ(to_hex(c2(four.data(), 4)), "01020304");
    const auto sixteen = h<16>("01000000020000000400000008000000");
    // The words 01, 02, 04 and 08 in their first byte xor to 0f.
    EXPECT_EQ(to_hex(c2(sixteen.data(), 16)), "0f000000");
    const auto twelve = h<12>("ff000000ff00000000000011");
    // The two ff words cancel, and the zero-padded fourth word leaves the third's 00000011.
    EXPECT_EQ(to_hex(c2(twelve.data(), 12)), "00000011");
}

TEST(Hex, RefusesOddLengthsAndNonDigits) {
    // "abc" fails on its odd length, "zz" on its non-digits.
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("zz"));
    EXPECT_EQ(from_hex("A0ff")->at(0), 0xA0);
    // An empty text gives an empty vector, not nullopt, so the dereference is valid.
    EXPECT_TRUE(from_hex("")->empty());
}

TEST(Hex, PrintableEscapesEverythingATerminalCouldActOn) {
    const struct {
        std::string text, shown;
    } rows[] = {
        {"SIM-REQ-AUTH 001010123456789 3", "SIM-REQ-AUTH 001010123456789 3"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"line\nforged: line\r", "line\\x0aforged: line\\x0d"},
        {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
        {"del\x7f high\x9b\xff", "del\\x7f high\\x9b\\xff"},
        {"a\\x1b", "a\\x5cx1b"},  // a backslash of the input cannot pass for an escape
        {"", ""},
    };
    // The expected text is streamed so that a failure names the row.
    for (const auto& row : rows) EXPECT_EQ(printable(row.text), row.shown) << row.shown;
}

TEST(Sqn, RoundTripsThroughItsValue) {
    // A full 48-bit value survives the round trip.
    EXPECT_EQ(sqn_value(sqn_from_value(0xFF9BB4D0B607)), 0xFF9BB4D0B607u);
    // High zero bytes are kept, so the value still prints as six bytes.
    EXPECT_EQ(to_hex(sqn_from_value(0x0000000000FF)), "0000000000ff");
}

}  // namespace
