// A modem that loses, repeats, delays or garbles answers: every later call
// still gets its own answer, a malformed answer is a failure, and a failure
// never hands out keys or an IMSI from an earlier answer.
#include <tuple>

#include "fixture.h"
#include "milenage/hex.h"
#include "milenage/milenage.h"

namespace subscred_test {
namespace {

using modem::CardKind;
using modem::Fault;
using modem::FaultSwitch;
using modem::Op;

enum class Call { kGsm, kAka, kImsi };

// A fresh AUTN for the card in the slot, and what the card answers to it.
struct AkaChallenge {
    std::array<uint8_t, 16> rand, autn;
    std::string res, ck, ik, kc;
};

AkaChallenge fresh_challenge(const TestSet& t, uint64_t sqn_step) {
    const auto card = modem::card();
    const auto s = milenage::make_subscriber(card.k.data(), card.opc.data());
    AkaChallenge c{bytes16(t.rand), {}, {}, {}, {}, {}};
    c.autn =
        milenage::make_autn(s, c.rand, milenage::sqn_from_value(card.sqn + sqn_step), card.amf);
    const auto v = milenage::f2345(s, c.rand);
    c.res = hex(v.res.data(), v.res.size());
    c.ck = hex(v.ck.data(), 16);
    c.ik = hex(v.ik.data(), 16);
    c.kc = milenage::to_hex(milenage::c3(v.ck, v.ik));
    return c;
}

// One call of each kind, checked against what the card derives for it.
void expect_each_call_gets_its_own_answer(const char* when) {
    for (const TestSet& t : kTestSets) {
        const SimResult g = sim_auth(bytes16(t.rand));
        EXPECT_EQ(g.rc, 0) << when << ", set " << t.number;
        const auto [sres, kc] = gsm_values(bytes16(t.rand));
        EXPECT_EQ(g.sres, sres) << when << ", set " << t.number;
        EXPECT_EQ(g.kc, kc) << when << ", set " << t.number;

        const AkaChallenge c = fresh_challenge(t, 32);
        const AkaResult a = usim_auth(c.rand, c.autn);
        EXPECT_EQ(a.rc, 0) << when << ", set " << t.number;
        EXPECT_EQ(a.res, c.res) << when << ", set " << t.number;
        EXPECT_EQ(a.ck, c.ck) << when << ", set " << t.number;
        EXPECT_EQ(a.ik, c.ik) << when << ", set " << t.number;
        EXPECT_EQ(a.kc, c.kc) << when << ", set " << t.number;

        const ImsiResult i = get_imsi();
        EXPECT_EQ(i.rc, 0) << when << ", set " << t.number;
        EXPECT_EQ(i.imsi, modem::card().imsi) << when << ", set " << t.number;
    }
}

struct AnswerFaultRow {
    const char* name;
    std::vector<FaultSwitch> faults;  // for the first call only
};
SUBSCRED_ROW_NAME(AnswerFaultRow)

class AfterAFaultyAnswer : public Subscred,
                           public ::testing::WithParamInterface<std::tuple<Call, AnswerFaultRow>> {
};

// Whatever became of one call's answer, the calls after it are answered
// with their own results (a lost answer does not put the library out of
// step; a late or repeated one is not taken for a later call's).
TEST_P(AfterAFaultyAnswer, EveryLaterCallGetsItsOwnAnswer) {
    const auto& [call, row] = GetParam();
    start(card_of(kTestSets[0], CardKind::kUsim));
    for (FaultSwitch f : row.faults) {
        f.times = 1;
        modem::add_fault(f);
    }
    switch (call) {
        case Call::kGsm:
            sim_auth(bytes16(kTestSets[0].rand));
            break;
        case Call::kAka: {
            const AkaChallenge c = fresh_challenge(kTestSets[0], 32);
            usim_auth(c.rand, c.autn);
            break;
        }
        case Call::kImsi:
            get_imsi();
            break;
    }
    expect_each_call_gets_its_own_answer(row.name);
}

const AnswerFaultRow kAnswerFaultRows[] = {
    {"Never", {{Fault::kNever}}},
    // Comes 500 ms into the next call's wait.
    {"LateIntoTheNextCall", {{Fault::kLate, 1500}}},
    {"Twice", {{Fault::kTwice, 0}}},
    // The repeat comes 500 ms into the next call's wait, before its answer.
    {"RepeatedIntoTheNextCall", {{Fault::kTwice, 500}}},
    {"RepeatedLateIntoTheNextCall", {{Fault::kLate, 1100}, {Fault::kTwice, 200}}},
    {"Early", {{Fault::kEarly}}},
    {"NullRecord", {{Fault::kNullRecord}}},
    {"Refused", {{Fault::kRefuse, 3}}},
};
std::string call_row_name(const ::testing::TestParamInfo<std::tuple<Call, AnswerFaultRow>>& info) {
    const char* const calls[] = {"Gsm", "Aka", "Imsi"};
    return std::string(calls[static_cast<int>(std::get<0>(info.param))]) +
           std::get<1>(info.param).name;
}
INSTANTIATE_TEST_SUITE_P(Calls, AfterAFaultyAnswer,
                         ::testing::Combine(::testing::Values(Call::kGsm, Call::kAka, Call::kImsi),
                                            ::testing::ValuesIn(kAnswerFaultRows)),
                         call_row_name);

// Every request carries the one constant reference, and no answer needs to
// echo it: a modem whose answers carry another reference, or none, is
// answered all the same.
TEST_F(Subscred, RequestsCarryTheConstantReferenceAndAnswersNeedNotEchoIt) {
    start(card_of(kTestSets[0], CardKind::kUsim));
    for (const uint32_t echoed : {0u, 1u, 0x2CE10u | (7u << 18), 0xFFFFFFFFu}) {
        modem::add_fault({Fault::kClientRef, static_cast<int>(echoed)});
        expect_each_call_gets_its_own_answer("echoing another reference");
        modem::clear_faults();
    }
    for (const auto& q : modem::requests()) {
        if (q.op == Op::kClientReg || q.op == Op::kSimRead) continue;
        EXPECT_EQ(q.client_ref, 183824u) << static_cast<int>(q.op);
    }
}

// A repeat of one run's answer that comes while the next run waits is told
// by its content: the same response bytes for a different RAND.
// The waiting run keeps waiting and gets its own answer.
TEST_F(Subscred, RepeatOfThePreviousAnswerIsNotTakenForTheNextRun) {
    start(card_of(kTestSets[0], CardKind::kUsim));
    // The repeat of the first answer comes 300 ms later; the second run's
    // own answer comes 600 ms after its request.
    modem::add_fault({Fault::kTwice, 300, 1});
    const SimResult first = sim_auth(bytes16(kTestSets[0].rand));
    ASSERT_EQ(first.rc, 0);
    EXPECT_EQ(first.sres, kTestSets[0].sres);
    modem::add_fault({Fault::kLate, 600, 1});
    const auto rand = bytes16(kTestSets[1].rand);
    const SimResult second = sim_auth(rand);
    EXPECT_EQ(second.rc, 0);
    const auto [sres, kc] = gsm_values(rand);
    EXPECT_EQ(second.sres, sres) << "the first run's SRES is " << first.sres;
    EXPECT_EQ(second.kc, kc);
    EXPECT_TRUE(logged("UwSim: dropped a repeat of an earlier answer"));

    // The same for AKA: the repeat of one run's RES, CK and IK is not the
    // next run's.
    ASSERT_TRUE(modem::wait_idle(5000));
    modem::add_fault({Fault::kTwice, 300, 1});
    const AkaChallenge c = fresh_challenge(kTestSets[0], 32);
    ASSERT_EQ(usim_auth(c.rand, c.autn).rc, 0);
    modem::add_fault({Fault::kLate, 600, 1});
    const AkaChallenge d = fresh_challenge(kTestSets[1], 64);
    const AkaResult r = usim_auth(d.rand, d.autn);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.res, d.res) << "the first run's RES is " << c.res;
    EXPECT_EQ(r.ck, d.ck);
    EXPECT_EQ(r.ik, d.ik);
    EXPECT_EQ(r.kc, d.kc);

    // An answer of another kind in between does not hide the repeat.
    ASSERT_TRUE(modem::wait_idle(5000));
    modem::add_fault({Fault::kTwice, 300, 1});
    ASSERT_EQ(sim_auth(bytes16(kTestSets[2].rand)).rc, 0);
    ASSERT_EQ(get_imsi().rc, 0);
    const AkaChallenge e = fresh_challenge(kTestSets[0], 32);
    ASSERT_EQ(usim_auth(e.rand, e.autn).rc, 0);
    modem::add_fault({Fault::kLate, 600, 1});
    auto rand3 = bytes16(kTestSets[2].rand);
    rand3[0] ^= 0x5A;
    const SimResult third = sim_auth(rand3);
    EXPECT_EQ(third.rc, 0);
    const auto [sres3, kc3] = gsm_values(rand3);
    EXPECT_EQ(third.sres, sres3);
    EXPECT_EQ(third.kc, kc3);
}

// Asked the same again, the card answers the same: that answer is taken.
TEST_F(Subscred, SameQuestionAskedTwiceGetsTheSameAnswer) {
    start(card_of(kTestSets[0], CardKind::kUsim));
    for (int i = 0; i < 3; ++i) {
        const SimResult r = sim_auth(bytes16(kTestSets[0].rand));
        EXPECT_EQ(r.rc, 0) << i;
        EXPECT_EQ(r.sres, kTestSets[0].sres) << i;
        const ImsiResult m = get_imsi();
        EXPECT_EQ(m.rc, 0) << i;
    }
    EXPECT_FALSE(logged("UwSim: dropped a repeat of an earlier answer"));
}

// What USIMAuth's outputs hold after a failure: nothing the result does not
// vouch for (zeros), the AUTS of a synchronisation failure.
void expect_aka_outputs_cleared(const AkaResult& r, const std::string& auts, const char* name) {
    EXPECT_EQ(r.ck, std::string(32, '0')) << name;
    EXPECT_EQ(r.ik, std::string(32, '0')) << name;
    EXPECT_EQ(r.kc, std::string(16, '0')) << name;
    EXPECT_EQ(r.kc_valid, 0) << name;
    EXPECT_EQ(r.auts, auts) << name;
    if (auts == std::string(28, '0')) {
        EXPECT_EQ(r.res_len, 0) << name;
    }
}

// A success response with fields of the given lengths (bytes as counted).
std::vector<uint8_t> db_fields(int res, int ck, int ik) {
    std::vector<uint8_t> r{0xDB};
    uint8_t b = 0x10;
    for (int len : {res, ck, ik}) {
        r.push_back(static_cast<uint8_t>(len));
        for (int i = 0; i < len; ++i) r.push_back(b++);
    }
    r.push_back(8);
    for (int i = 0; i < 8; ++i) r.push_back(static_cast<uint8_t>(0x70 + i));
    return r;
}

struct FieldLengthRow {
    const char* name;
    int res, ck, ik;
    int32_t rc;
};
SUBSCRED_ROW_NAME(FieldLengthRow)

class AkaFieldLength : public Subscred, public ::testing::WithParamInterface<FieldLengthRow> {};

// RES must be 4 to 16 bytes, CK and IK exactly 16 (3GPP TS 33.102); any
// other length is a failure that hands out nothing of the run.
TEST_P(AkaFieldLength, OutsideItsRangeIsAFailure) {
    const FieldLengthRow& row = GetParam();
    start(card_of(kTestSets[0], CardKind::kUsim));
    const AkaChallenge c = fresh_challenge(kTestSets[0], 32);
    ASSERT_EQ(usim_auth(c.rand, c.autn).rc, 0);  // the module holds a run's keys
    modem::set_next_response(db_fields(row.res, row.ck, row.ik));
    const AkaResult r = usim_auth(c.rand, c.autn);
    EXPECT_EQ(r.rc, row.rc);
    if (row.rc == 0) {
        EXPECT_EQ(r.res_len, row.res);
        EXPECT_EQ(r.kc, "7071727374757677");
        return;
    }
    expect_aka_outputs_cleared(r, std::string(28, '0'), row.name);
}

const FieldLengthRow kFieldLengthRows[] = {
    {"ResEmpty", 0, 16, 16, -1},  {"ResOne", 1, 16, 16, -1},     {"ResThree", 3, 16, 16, -1},
    {"ResFour", 4, 16, 16, 0},    {"ResSixteen", 16, 16, 16, 0}, {"CkEmpty", 8, 0, 16, -1},
    {"CkEight", 8, 8, 16, -1},    {"CkFifteen", 8, 15, 16, -1},  {"IkEmpty", 8, 16, 0, -1},
    {"IkFifteen", 8, 16, 15, -1},
};
INSTANTIATE_TEST_SUITE_P(Fields, AkaFieldLength, ::testing::ValuesIn(kFieldLengthRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Subscred, EveryShortIkOrCkLengthByteFailsTheRun) {
    start(card_of(kTestSets[0], CardKind::kUsim));
    for (Fault field : {Fault::kCkLength, Fault::kIkLength}) {
        for (int len = 0; len < 16; ++len) {
            const AkaChallenge c = fresh_challenge(kTestSets[0], 32);
            ASSERT_EQ(usim_auth(c.rand, c.autn).rc, 0);
            modem::add_fault({field, len, 1});
            const AkaChallenge d = fresh_challenge(kTestSets[1], 32);
            const AkaResult r = usim_auth(d.rand, d.autn);
            EXPECT_EQ(r.rc, -1) << modem::fault_name(field) << " " << len;
            expect_aka_outputs_cleared(r, std::string(28, '0'), modem::fault_name(field));
        }
    }
}

struct AkaClearRow {
    const char* name;
    std::vector<FaultSwitch> faults;
    bool stale_sqn;  // the card answers with AUTS
    int32_t rc;
    bool auts = false;  // -2 brings one
};
SUBSCRED_ROW_NAME(AkaClearRow)

class AkaFailureOutputs : public Subscred, public ::testing::WithParamInterface<AkaClearRow> {};

TEST_P(AkaFailureOutputs, HoldNoKeyOfAnEarlierRun) {
    const AkaClearRow& row = GetParam();
    start(card_of(kTestSets[0], CardKind::kUsim));
    const AkaChallenge earlier = fresh_challenge(kTestSets[0], 32);
    ASSERT_EQ(usim_auth(earlier.rand, earlier.autn).rc, 0);
    for (const auto& f : row.faults) modem::add_fault(f);
    const AkaChallenge c = fresh_challenge(kTestSets[1], row.stale_sqn ? 0 : 32);
    const AkaResult r = usim_auth(c.rand, c.autn);
    ASSERT_EQ(r.rc, row.rc);
    std::string auts(28, '0');
    if (row.auts) {
        EXPECT_EQ(r.res_len, 14);
        EXPECT_NE(r.auts, auts);
        auts = r.auts;
    }
    expect_aka_outputs_cleared(r, auts, row.name);
}

const AkaClearRow kAkaClearRows[] = {
    {"Rejected", {{Fault::kReject}}, false, -1},
    {"Failed", {{Fault::kFail, 2}}, false, -1},
    {"NullRecord", {{Fault::kNullRecord}}, false, -1},
    {"UnknownTag", {{Fault::kUnknownTag, 0xAA}}, false, -1},
    {"ResTooLong", {{Fault::kResLength, 17}}, false, -1},
    {"IkTooLong", {{Fault::kIkLength, 17}}, false, -1},
    {"NoAnswer", {{Fault::kNever}}, false, -1},
    {"SynchronisationFailure", {}, true, -2, true},
    // Refusal codes that read as a failure or a synchronisation failure.
    {"RefusedWithMinusOne", {{Fault::kRefuse, -1}}, false, -1},
    {"RefusedWithMinusTwo", {{Fault::kRefuse, -2}}, true, -2},
    {"AutsTooLong", {{Fault::kAutsLength, 15}}, true, -1},
};
INSTANTIATE_TEST_SUITE_P(Rows, AkaFailureOutputs, ::testing::ValuesIn(kAkaClearRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct ImsiFailureRow {
    const char* name;
    std::vector<FaultSwitch> faults;
    const char* imsi;  // the card's digits (nullptr: the default card's)
};
SUBSCRED_ROW_NAME(ImsiFailureRow)

class ImsiAfterAGoodRead : public Subscred, public ::testing::WithParamInterface<ImsiFailureRow> {};

// A read that brings no IMSI is -1, never the IMSI of an earlier read or
// card; nor is an IMSI shorter than country and network code plus one
// subscriber digit.
TEST_P(ImsiAfterAGoodRead, AFailedReadIsMinusOneWithNoImsi) {
    const ImsiFailureRow& row = GetParam();
    start(card_of(kTestSets[0], CardKind::kUsim));
    ASSERT_EQ(get_imsi().rc, 0);
    if (row.imsi) {
        auto card = card_of(kTestSets[0], CardKind::kUsim);
        card.imsi = row.imsi;
        modem::reset(card);
    }
    for (const auto& f : row.faults) modem::add_fault(f);
    const ImsiResult r = get_imsi();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.imsi_len, 0);
    EXPECT_EQ(r.imsi, "");
}

const ImsiFailureRow kImsiFailureRows[] = {
    {"Status7", {{Fault::kFail, 7}}, nullptr},
    {"NullRecord", {{Fault::kNullRecord}}, nullptr},
    {"NullData", {{Fault::kNullData}}, nullptr},
    {"TypeSeven", {{Fault::kCnfType, 7}}, nullptr},
    {"TypeTwo", {{Fault::kCnfType, 2}}, nullptr},
    {"DataLengthNegative", {{Fault::kDataLength, -1}}, nullptr},
    {"DataLengthZero", {{Fault::kDataLength, 0}}, nullptr},
    {"LengthAboveTheFile", {{Fault::kFileLength, 9}}, nullptr},
    {"OneDigit", {{Fault::kFileLength, 1}}, nullptr},
    {"ThreeDigits", {{Fault::kFileLength, 2}}, nullptr},
    {"FiveDigits", {}, "00101"},
    {"EmptyFile", {{Fault::kFileLength, 0}}, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Rows, ImsiAfterAGoodRead, ::testing::ValuesIn(kImsiFailureRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Subscred, ShortestImsiIsSixDigits) {
    auto card = card_of(kTestSets[0], CardKind::kUsim);
    for (const char* digits : {"001011", "0010112"}) {
        card.imsi = digits;
        start(card);
        const ImsiResult r = get_imsi();
        EXPECT_EQ(r.rc, 0) << digits;
        // An even count ends in the filler letter, as the file holds it.
        EXPECT_EQ(r.imsi.substr(0, card.imsi.size()), digits);
    }
}

}  // namespace
}  // namespace subscred_test
