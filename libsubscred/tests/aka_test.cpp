// USIMAuth: the published test sets end to end, resynchronisation with an
// AUTS checked against the card, and each row of its failure table.
#include "fixture.h"
#include "milenage/hex.h"
#include "milenage/milenage.h"

namespace subscred_test {
namespace {

using modem::CardKind;
using modem::Fault;

// Each parameter is one published test set: its RAND, AUTN and key material, and its expected
// outputs as hex strings.
class AkaTestSet : public Subscred, public ::testing::WithParamInterface<TestSet> {};

// On the card card_of builds by default, the run gives the set's RES, CK, IK and Kc. The second
// half checks the request sent to the modem: context 1, RAND and AUTN lengths of 16, and the AUTN
// passed on unchanged.
TEST_P(AkaTestSet, FreshAutnGivesThePublishedResCkIkAndKc) {
    const TestSet& t = GetParam();
    start(card_of(t, CardKind::kUsim));
    const AkaResult r = usim_auth(bytes16(t.rand), bytes16(t.autn));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.res_len, 8);
    EXPECT_EQ(r.res, t.res);
    EXPECT_EQ(r.ck, t.ck);
    EXPECT_EQ(r.ik, t.ik);
    EXPECT_EQ(r.kc, t.kc);
    EXPECT_EQ(r.kc_valid, 1);
    const auto q = last_request(modem::Op::kUsimAuthentication);
    EXPECT_EQ(q.context, 1);
    EXPECT_EQ(q.rand_len, 16);
    EXPECT_EQ(q.autn_len, 16);
    EXPECT_EQ(hex(q.autn.data(), 16), t.autn);
    EXPECT_EQ(q.client_ref, 183824u);
}

// The card's SQN comes from sqn_of(t), and the set's AUTN is then refused as not fresh. The call
// returns -2, res_len carries the AUTS length 14, and Kc is zero and not valid.
TEST_P(AkaTestSet, ReplayedSqnGivesMinusTwoAndAnAutsThatVerifiesAgainstTheCard) {
    const TestSet& t = GetParam();
    const auto card = card_of(t, CardKind::kUsim, sqn_of(t));
    start(card);
    const AkaResult r = usim_auth(bytes16(t.rand), bytes16(t.autn));
    ASSERT_EQ(r.rc, -2);
    EXPECT_EQ(r.res_len, 14);
    EXPECT_EQ(r.auts, t.auts);
    EXPECT_EQ(r.kc, "0000000000000000");
    EXPECT_EQ(r.kc_valid, 0);

    // The network's side: SQN_MS through f5*, MAC-S through f1*.
    const auto s = milenage::make_subscriber(card.k.data(), card.opc.data());
    // r.auts holds 28 hex digits, so the decoded bytes fill all 14 bytes of auts.
    milenage::Auts auts{};
    const auto bytes = milenage::from_hex(r.auts);
    std::copy(bytes->begin(), bytes->end(), auts.begin());
    milenage::Sqn sqn_ms{};
    // open_auts recovers SQN_MS and checks MAC-S. The recovered SQN must equal the one the card
    // holds.
    EXPECT_TRUE(milenage::open_auts(s, bytes16(t.rand), auts, &sqn_ms));
    EXPECT_EQ(milenage::sqn_value(sqn_ms), modem::card().sqn);
}

// Test names are "Set" followed by the set's number.
INSTANTIATE_TEST_SUITE_P(Ts35208, AkaTestSet, ::testing::ValuesIn(kTestSets), [](const auto& info) {
    return "Set" + std::to_string(info.param.number);
});

// The card starts at SQN 0x1000. An AUTN at 0x800 is stale, so the run gives -2 with an AUTS that
// opens to 0x1000. An AUTN at 0x1020 then succeeds, and the card keeps 0x1020. Both runs use the
// same RAND, and awaits never drops a repeat taken for the same RAND.
TEST_F(Subscred, ResynchronisedSqnIsAcceptedAfterwards) {
    const TestSet& t = kTestSets[0];
    auto card = card_of(t, CardKind::kUsim, 0x000000001000);
    start(card);
    const auto s = milenage::make_subscriber(card.k.data(), card.opc.data());
    const auto rand = bytes16(t.rand);
    const auto amf = milenage::Amf{0xb9, 0xb9};
    // A stale SQN: the card answers with its own, which the network reads
    // from AUTS and steps past.
    AkaResult r =
        usim_auth(rand, milenage::make_autn(s, rand, milenage::sqn_from_value(0x800), amf));
    ASSERT_EQ(r.rc, -2);
    milenage::Auts auts{};
    const auto bytes = milenage::from_hex(r.auts);
    std::copy(bytes->begin(), bytes->end(), auts.begin());
    milenage::Sqn sqn_ms{};
    ASSERT_TRUE(milenage::open_auts(s, rand, auts, &sqn_ms));
    EXPECT_EQ(milenage::sqn_value(sqn_ms), 0x1000u);
    r = usim_auth(rand, milenage::make_autn(s, rand, milenage::sqn_from_value(0x1020), amf));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(modem::card().sqn, 0x1020u);
}

// With service27 off, RES still matches the set, but Kc stays zero and not valid, and the
// service-table byte logs as 0x0.
TEST_F(Subscred, WithoutGsmAccessTheRunSucceedsWithoutKc) {
    auto card = card_of(kTestSets[1], CardKind::kUsim);
    card.service27 = false;
    start(card);
    const AkaResult r = usim_auth(bytes16(kTestSets[1].rand), bytes16(kTestSets[1].autn));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.res, kTestSets[1].res);
    EXPECT_EQ(r.kc, "0000000000000000");
    EXPECT_EQ(r.kc_valid, 0);
    EXPECT_TRUE(logged("qorvin: auth_usim_so_buffer[3] = 0x0"));
}

// Responses given byte for byte.
std::vector<uint8_t> db_response(uint8_t res_len, bool with_kc_field, uint8_t kc_len = 8) {
    std::vector<uint8_t> r{0xDB, res_len};
    for (int i = 0; i < res_len; ++i) r.push_back(static_cast<uint8_t>(0xA0 + i));
    r.push_back(16);
    for (int i = 0; i < 16; ++i) r.push_back(static_cast<uint8_t>(0xC0 + i));
    r.push_back(16);
    for (int i = 0; i < 16; ++i) r.push_back(static_cast<uint8_t>(0x10 + i));
    if (with_kc_field) {
        r.push_back(kc_len);
        for (int i = 0; i < kc_len; ++i) r.push_back(static_cast<uint8_t>(0x70 + i));
    }
    return r;
}

// A 4-byte RES is accepted. The patterned bytes come back as hex, and without a Kc field Kc is
// zero and not valid.
TEST_F(Subscred, FourByteResWithoutGsmAccessGivesZeroKc) {
    auto card = card_of(kTestSets[0], CardKind::kUsim);
    card.service27 = false;
    start(card);
    modem::set_next_response(db_response(4, false));
    const AkaResult r = usim_auth(bytes16(kTestSets[0].rand), bytes16(kTestSets[0].autn));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.res_len, 4);
    EXPECT_EQ(r.res, "a0a1a2a3");
    EXPECT_EQ(r.ck, "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
    EXPECT_EQ(r.ik, "101112131415161718191a1b1c1d1e1f");
    EXPECT_EQ(r.kc, "0000000000000000");
    EXPECT_EQ(r.kc_valid, 0);
}

// 16 is RES's field size, so that answer is accepted together with its 8-byte Kc. 17 fails the
// whole run with -1 and logs the length.
TEST_F(Subscred, ResOfSixteenIsAcceptedAndSeventeenRefused) {
    start(card_of(kTestSets[0], CardKind::kUsim));
    modem::set_next_response(db_response(16, true));
    AkaResult r = usim_auth(bytes16(kTestSets[0].rand), bytes16(kTestSets[0].autn));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.res_len, 16);
    EXPECT_EQ(r.kc, "7071727374757677");
    EXPECT_EQ(r.kc_valid, 1);
    modem::set_next_response(db_response(17, true));
    r = usim_auth(bytes16(kTestSets[0].rand), bytes16(kTestSets[0].autn));
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(logged("UwSim: Invalid 3G RES length (17)"));
}

// A 0xDC answer is a synchronisation failure: its 14 AUTS bytes come back with -2. The second
// answer declares 15 and carries 15 bytes once 0x5e is appended, so only the length limit refuses
// it.
TEST_F(Subscred, FourteenByteAutsIsTakenAndFifteenRefused) {
    start(card_of(kTestSets[0], CardKind::kUsim));
    std::vector<uint8_t> dc{0xDC, 14};
    for (int i = 0; i < 14; ++i) dc.push_back(static_cast<uint8_t>(0x50 + i));
    modem::set_next_response(dc);
    AkaResult r = usim_auth(bytes16(kTestSets[0].rand), bytes16(kTestSets[0].autn));
    EXPECT_EQ(r.rc, -2);
    EXPECT_EQ(r.res_len, 14);
    EXPECT_EQ(r.auts, "505152535455565758595a5b5c5d");
    dc[1] = 15;
    dc.push_back(0x5e);
    modem::set_next_response(dc);
    r = usim_auth(bytes16(kTestSets[0].rand), bytes16(kTestSets[0].autn));
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(logged("UwSim: EAP-SIM-AKA-UME: USIM Algo CB - failed"));
}

// A row holds the fault injected into the second run, the expected return code, a text the log
// must hold (null for none), and the outputs to expect.
struct AkaRow {
    const char* name;
    modem::FaultSwitch fault;
    int32_t rc;
    const char* message;
    // kUntouched means the caller's buffers keep the fixture's fill. kCleared means they are
    // zeroed. kSuccessNoKc means RES, CK and IK are computed and Kc is zero.
    enum Outputs { kUntouched, kCleared, kSuccessNoKc } outputs;
};
SUBSCRED_ROW_NAME(AkaRow)

class AkaFailure : public Subscred, public ::testing::WithParamInterface<AkaRow> {};

// An earlier successful run fills the module's buffers first, so the kCleared rows show that a
// failure leaves nothing of it behind.
TEST_P(AkaFailure, GivesTheTabledResultAndOutputs) {
    const AkaRow& row = GetParam();
    const TestSet& t1 = kTestSets[0];
    start(card_of(t1, CardKind::kUsim));
    // An earlier run fills the module's buffers.
    const AkaResult earlier = usim_auth(bytes16(t1.rand), bytes16(t1.autn));
    ASSERT_EQ(earlier.rc, 0);
    const auto card = modem::card();
    const auto s = milenage::make_subscriber(card.k.data(), card.opc.data());
    // Another set's RAND, with an SQN 32 past the card's, gives a fresh AUTN that would succeed
    // without the fault. Its answer also differs from the earlier one, so awaits does not take it
    // for a repeat.
    const auto rand = bytes16(kTestSets[2].rand);
    const auto autn =
        milenage::make_autn(s, rand, milenage::sqn_from_value(card.sqn + 32), card.amf);
    modem::add_fault(row.fault);
    // Cleared so that a text logged by the earlier run cannot satisfy logged().
    log_.clear();
    const AkaResult r = usim_auth(rand, autn);
    EXPECT_EQ(r.rc, row.rc);
    if (row.message) {
        EXPECT_TRUE(logged(row.message)) << row.message;
    }
    switch (row.outputs) {
        case AkaRow::kUntouched:
            EXPECT_EQ(r.ck, fill_hex(16));
            EXPECT_EQ(r.ik, fill_hex(16));
            EXPECT_EQ(r.kc, fill_hex(8));
            // 0xEEEE is the fixture's fill, so any write to res_len by the refused call would show
            // here.
            EXPECT_EQ(r.res_len, 0xEEEE);
            break;
        case AkaRow::kCleared:  // nothing of the earlier run
            // Guards the checks below: had the earlier CK been all zero, a cleared output could
            // not be told from an untouched one.
            EXPECT_NE(earlier.ck, std::string(32, '0'));
            EXPECT_EQ(r.res_len, 0);
            EXPECT_EQ(r.ck, std::string(32, '0'));
            EXPECT_EQ(r.ik, std::string(32, '0'));
            EXPECT_EQ(r.kc, "0000000000000000");
            EXPECT_EQ(r.kc_valid, 0);
            break;
        case AkaRow::kSuccessNoKc: {
            // f2345 derives the expected RES, CK and IK from the card's key and the new RAND. RES
            // is compared over its 8 bytes.
            const auto v = milenage::f2345(s, rand);
            EXPECT_EQ(r.res, hex(v.res.data(), 8));
            EXPECT_EQ(r.ck, hex(v.ck.data(), 16));
            EXPECT_EQ(r.ik, hex(v.ik.data(), 16));
            EXPECT_EQ(r.kc, "0000000000000000");
            EXPECT_EQ(r.kc_valid, 0);
            break;
        }
    }
}

// A refusal returns its code (5) and leaves the caller's buffers untouched. Each failure after the
// request went out returns -1 with the buffers cleared. A bad Kc length or an unreadable service
// table still succeeds, without Kc.
const AkaRow kAkaRows[] = {
    {"Refused",
     {Fault::kRefuse, 5},
     5,
     "UwSim: EAP-AKA: eap_aka_umts_authEx get wrong result 5",
     AkaRow::kUntouched},
    {"NoAnswer",
     {Fault::kNever},
     -1,
     "qorvin: SIMAuth GSM SIM authentication time expired",
     AkaRow::kCleared},
    {"NullRecord",
     {Fault::kNullRecord},
     -1,
     "UwSim: EAP-AKA Error: Invalid Input Parameter",
     AkaRow::kCleared},
    {"Rejected",
     {Fault::kReject},
     -1,
     "UwSim: EAP-SIM-AKA-UME: USIM Algo CB - Auth Reject",
     AkaRow::kCleared},
    {"Failed",
     {Fault::kFail, 2},
     -1,
     "UwSim: EAP-SIM-AKA-UME: USIM Algo CB - failed",
     AkaRow::kCleared},
    {"UnknownTag",
     {Fault::kUnknownTag, 0xAA},
     -1,
     "UwSim: EAP-AKA auth_cnf->data[0] = 0Xaa",
     AkaRow::kCleared},
    {"KcLength7",
     {Fault::kKcLength, 7},
     0,
     "UwSim: Invalid 3G KC length (7)",
     AkaRow::kSuccessNoKc},
    {"MissingKc", {Fault::kMissingKc}, 0, "UwSim: Invalid 3G KC length (0)", AkaRow::kSuccessNoKc},
    {"TableUnreadable",
     {Fault::kRefuse, 1, 0, modem::Op::kSimRead},
     0,
     nullptr,
     AkaRow::kSuccessNoKc},
};
// Each row's name becomes its test's name.
INSTANTIATE_TEST_SUITE_P(Rows, AkaFailure, ::testing::ValuesIn(kAkaRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Each length above its field's size fails the run; nothing of the run,
// nor of the earlier one, reaches the outputs.
struct LengthRow {
    const char* name;
    Fault fault;
    const char* message;
};
SUBSCRED_ROW_NAME(LengthRow)

class AkaLength : public Subscred, public ::testing::WithParamInterface<LengthRow> {};

// The AUTN at the card's SQN plus 1 is fresh, so the injected length is the only cause of failure.
// The earlier run's success must leave nothing in the outputs.
TEST_P(AkaLength, AboveItsFieldFailsTheRun) {
    const LengthRow& row = GetParam();
    start(card_of(kTestSets[0], CardKind::kUsim));
    const AkaResult earlier = usim_auth(bytes16(kTestSets[0].rand), bytes16(kTestSets[0].autn));
    ASSERT_EQ(earlier.rc, 0);
    const auto card = modem::card();
    const auto s = milenage::make_subscriber(card.k.data(), card.opc.data());
    const auto rand = bytes16(kTestSets[1].rand);
    // Makes the card report 17 for the row's field, one above the 16 bytes of RES, CK or IK.
    modem::add_fault({row.fault, 17, 1});
    const AkaResult r = usim_auth(
        rand, milenage::make_autn(s, rand, milenage::sqn_from_value(card.sqn + 1), card.amf));
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(logged(row.message)) << row.message;
    EXPECT_EQ(r.res_len, 0);
    EXPECT_EQ(r.ck, std::string(32, '0'));
    EXPECT_EQ(r.ik, std::string(32, '0'));
    EXPECT_EQ(r.kc_valid, 0);
}

const LengthRow kLengthRows[] = {
    {"Res", Fault::kResLength, "UwSim: Invalid 3G RES length (17)"},
    {"Ck", Fault::kCkLength, "UwSim: Invalid 3G CK  length (17)"},
    {"Ik", Fault::kIkLength, "UwSim: Invalid 3G IK length (17)"},
};
INSTANTIATE_TEST_SUITE_P(Fields, AkaLength, ::testing::ValuesIn(kLengthRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A 15-byte AUTS, one above its 14-byte field, gives -1 with the generic failure text instead of
// -2.
TEST_F(Subscred, AutsLengthAboveFourteenFails) {
    const TestSet& t = kTestSets[0];
    start(card_of(t, CardKind::kUsim, 0xff9bb4d0b607));
    modem::add_fault({Fault::kAutsLength, 15, 1});
    const AkaResult r = usim_auth(bytes16(t.rand), bytes16(t.autn));
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(logged("UwSim: EAP-SIM-AKA-UME: USIM Algo CB - failed"));
}

// The card mode decides, not the answer: on a GSM SIM (mode 2) even a well-formed 0xDB answer
// gives -1 and no valid Kc.
TEST_F(Subscred, WellFormedAkaAnswerOnAGsmSimFails) {
    auto card = card_of(kTestSets[0], CardKind::kGsmSim);
    start(card);
    modem::set_next_response(db_response(8, true));
    const AkaResult r = usim_auth(bytes16(kTestSets[0].rand), bytes16(kTestSets[0].autn));
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(logged("UwSim: SIMAuth WRONG GSDI CARD MODE gsdi_card_mode is 2"));
    EXPECT_EQ(r.kc_valid, 0);
}

// With no answer, the wait ends at the 1000 ms time-out. It lasts at least that long, stays under
// 2500 ms on a real clock, and is exactly 1000 ms on the fixture's virtual clock.
TEST_F(Subscred, AkaTimeOutHoldsItsBound) {
    start(card_of(kTestSets[0], CardKind::kUsim));
    modem::add_fault({Fault::kNever});
    const AkaResult r = usim_auth(bytes16(kTestSets[0].rand), bytes16(kTestSets[0].autn));
    EXPECT_EQ(r.rc, -1);
    EXPECT_GE(r.elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(r.elapsed, std::chrono::milliseconds(2500));
    if (modem::using_virtual_clock()) {
        EXPECT_EQ(r.elapsed, std::chrono::milliseconds(1000));
    }
}

}  // namespace
}  // namespace subscred_test
