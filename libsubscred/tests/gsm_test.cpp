// SIMAuth on both card kinds: the published test sets end to end, and each
// row of its failure table.
#include "fixture.h"

namespace subscred_test {
namespace {

using modem::CardKind;
using modem::Fault;
using modem::Op;

// Each instance puts its own test set's card in the slot through start.
class GsmTestSet : public Subscred, public ::testing::WithParamInterface<TestSet> {};

TEST_P(GsmTestSet, GsmSimGivesThePublishedSresAndKc) {
    const TestSet& t = GetParam();
    start(card_of(t, CardKind::kGsmSim));
    const SimResult r = sim_auth(bytes16(t.rand));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sres, t.sres);
    EXPECT_EQ(r.kc, t.kc);
    EXPECT_EQ(last_request(Op::kGsmAlgorithm).client_ref, 183824u);
}

TEST_P(GsmTestSet, UsimInTheGsmContextGivesThePublishedSresAndKc) {
    const TestSet& t = GetParam();
    start(card_of(t, CardKind::kUsim));
    const SimResult r = sim_auth(bytes16(t.rand));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sres, t.sres);
    EXPECT_EQ(r.kc, t.kc);
    // A USIM answers the GSM run through the USIM authentication op in context 0 with no AUTN.
    const auto q = last_request(Op::kUsimAuthentication);
    EXPECT_EQ(q.context, 0);
    EXPECT_EQ(q.autn_len, 0);
    EXPECT_EQ(q.client_ref, 183824u);
}

// Names each case by its set number, for example Set1.
INSTANTIATE_TEST_SUITE_P(Ts35208, GsmTestSet, ::testing::ValuesIn(kTestSets), [](const auto& info) {
    return "Set" + std::to_string(info.param.number);
});

// Failure rows: what the call returns, what the outputs hold, and the line
// that says why.
struct GsmRow {
    const char* name;
    CardKind kind;
    // Added after start and any earlier run, so only the measured call meets it.
    modem::FaultSwitch fault;
    bool fresh_earlier_run;  // a successful run first, so module buffers hold values
    const char* message;
    enum Outputs { kUntouched, kZeros } outputs;  // zeros: never an earlier run's SRES or Kc
};
SUBSCRED_ROW_NAME(GsmRow)

class GsmFailure : public Subscred, public ::testing::WithParamInterface<GsmRow> {};

// Starts with the first set's card; rows with an earlier run first succeed on the second set's
// RAND, leaving its values in the module's buffers, so a zeros row shows those are not handed
// back. The failing call then uses the first set's RAND and is checked for -1, the tabled outputs
// and the tabled log line.
TEST_P(GsmFailure, ReturnsMinusOneWithTheTabledOutputs) {
    const GsmRow& row = GetParam();
    const TestSet& t1 = kTestSets[0];
    const TestSet& t2 = kTestSets[1];
    start(card_of(t1, row.kind));
    SimResult earlier{};
    if (row.fresh_earlier_run) {
        earlier = sim_auth(bytes16(t2.rand));
        ASSERT_EQ(earlier.rc, 0);
    }
    modem::add_fault(row.fault);
    // Drops the earlier run's lines so the message must come from the failing call.
    log_.clear();
    const SimResult r = sim_auth(bytes16(t1.rand));
    EXPECT_EQ(r.rc, -1);
    switch (row.outputs) {
        case GsmRow::kUntouched:
            EXPECT_EQ(r.sres, fill_hex(4));
            EXPECT_EQ(r.kc, fill_hex(8));
            break;
        case GsmRow::kZeros:
            EXPECT_EQ(r.sres, "00000000");
            EXPECT_EQ(r.kc, "0000000000000000");
            break;
    }
    EXPECT_TRUE(logged(row.message)) << row.message;
}

// Refused rows make no earlier run and expect untouched outputs; every other row runs one first
// and expects zeros.
const GsmRow kGsmRows[] = {
    {"GsmSimRefused",
     CardKind::kGsmSim,
     {Fault::kRefuse, 3},
     false,
     "UwSim: SIMAuth GSM SIM authentication could not be completed",
     GsmRow::kUntouched},
    {"UsimRefused",
     CardKind::kUsim,
     {Fault::kRefuse, 3},
     false,
     "UwSim: SIMAuth 3G SIM authentication could not be completed",
     GsmRow::kUntouched},
    {"GsmSimNullRecord",
     CardKind::kGsmSim,
     {Fault::kNullRecord},
     true,
     "UwSim: GSM authentication algorithm failed!",
     GsmRow::kZeros},
    // A failed run is a failure, whatever bytes its record holds.
    {"GsmSimFailedStatus",
     CardKind::kGsmSim,
     {Fault::kFail, 1},
     true,
     "UwSim: GSM authentication algorithm failed!",
     GsmRow::kZeros},
    {"GsmSimRejected",
     CardKind::kGsmSim,
     {Fault::kReject},
     true,
     "UwSim: GSM authentication algorithm failed!",
     GsmRow::kZeros},
    {"UsimNullRecord",
     CardKind::kUsim,
     {Fault::kNullRecord},
     true,
     "UwSim: Invalid Input Parameter",
     GsmRow::kZeros},
    {"UsimFailedStatus",
     CardKind::kUsim,
     {Fault::kFail, 1},
     true,
     "UwSim: SIM Algo Failed",
     GsmRow::kZeros},
    {"UsimRejected",
     CardKind::kUsim,
     {Fault::kReject},
     true,
     "UwSim: SIM Algo Failed",
     GsmRow::kZeros},
    {"UsimSresLength5",
     CardKind::kUsim,
     {Fault::kSresLength, 5},
     true,
     "UwSim: SIM Algo Failed - Invalid SRES",
     GsmRow::kZeros},
    {"UsimKcLength7",
     CardKind::kUsim,
     {Fault::kKcLength, 7},
     true,
     "UwSim: SIM Algo Failed - Invalid KC",
     GsmRow::kZeros},
    {"UsimMissingKc",
     CardKind::kUsim,
     {Fault::kMissingKc},
     true,
     "UwSim: SIM Algo Failed - Invalid KC",
     GsmRow::kZeros},
};
INSTANTIATE_TEST_SUITE_P(Rows, GsmFailure, ::testing::ValuesIn(kGsmRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Both kinds run in one case; start resets the modem and card on each pass, and the bound is 2000
// ms for a GSM SIM and 1000 ms for a USIM.
TEST_F(Subscred, GsmTimeOutsHoldTheirBoundsAndClearTheOutputs) {
    for (const auto kind : {CardKind::kGsmSim, CardKind::kUsim}) {
        start(card_of(kTestSets[0], kind));
        modem::add_fault({Fault::kNever});
        const SimResult r = sim_auth(bytes16(kTestSets[0].rand));
        const auto bound = std::chrono::milliseconds(kind == CardKind::kGsmSim ? 2000 : 1000);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.sres, "00000000");
        EXPECT_EQ(r.kc, "0000000000000000");
        EXPECT_GE(r.elapsed, bound);
        // Not a speed check: only that the wait ends near its deadline
        // rather than running on.
        EXPECT_LT(r.elapsed, bound + std::chrono::milliseconds(1500));
        // On the virtual clock the wait is exact, so equality is checked as well.
        if (modem::using_virtual_clock()) {
            EXPECT_EQ(r.elapsed, bound);  // to the nanosecond on simulated time
        }
        // The same message is expected for both kinds.
        EXPECT_TRUE(logged("qorvin: SIMAuth GSM SIM authentication time expired"));
    }
}

TEST_F(Subscred, ACardModeOtherThanUsimOrGsmSimMakesNoRequest) {
    auto card = card_of(kTestSets[0], CardKind::kUsim);
    // Mode 3 is neither of the two card modes the run accepts.
    card.reported_mode = 3;
    start(card);
    const SimResult r = sim_auth(bytes16(kTestSets[0].rand));
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.sres, fill_hex(4));
    EXPECT_TRUE(logged("UwSim: SIMAuth WRONG GSDI CARD MODE gsdi_card_mode is 3"));
    // Each request seen must be the registration made by start.
    for (const auto& q : modem::requests())
        EXPECT_TRUE(q.op == Op::kClientReg) << "a request was made";
}

TEST_F(Subscred, NoCardEverReadyLeavesModeZeroAndMakesNoRequest) {
    // Depends on the mode the module holds as loaded, which only the first case in a process still
    // sees.
    if (!fresh_) GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    auto card = card_of(kTestSets[0], CardKind::kUsim);
    card.ready = false;
    start(card);
    const SimResult r = sim_auth(bytes16(kTestSets[0].rand));
    EXPECT_EQ(r.rc, -1);
    const auto t = log_texts();
    // Checks fixed positions in the log (0, 17, 18 and the last line), so at least 20 lines must
    // be there.
    ASSERT_GE(t.size(), 20u);
    EXPECT_EQ(t[0], "UwSim: ENTER SIMAuth gsdi_card_mode is 0\n");
    EXPECT_EQ(t[17], "UwSim: SIM/USIM/RUIM module not ready yet ");
    EXPECT_EQ(t[18], "UwSim: SIMAuth WRONG GSDI CARD MODE gsdi_card_mode is 0");
    EXPECT_EQ(t.back(), "UwSim: SRES = 0X0");
    for (const auto& q : modem::requests()) EXPECT_EQ(q.op, Op::kClientReg);
}

TEST_F(Subscred, ACardThatStopsBeingReadyKeepsTheEarlierMode) {
    start(card_of(kTestSets[0], CardKind::kGsmSim));
    auto card = card_of(kTestSets[0], CardKind::kGsmSim);
    card.ready = false;
    // Resets the modem without calling start again, so the library keeps the mode it learned when
    // the card was ready.
    modem::reset(card);
    // The mode stays 2; the request then fails at the modem, not here.
    const SimResult r = sim_auth(bytes16(kTestSets[0].rand));
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(logged("UwSim: SIM/USIM/RUIM module not ready yet "));
    EXPECT_TRUE(logged("UwSim: SIMAuth GSM SIM authentication could not be completed"));
}

TEST_F(Subscred, NullArgumentsAreRefusedWithoutARequest) {
    start(card_of(kTestSets[0], CardKind::kGsmSim));
    uint8_t buf[16] = {};
    // One buffer serves as every output, since no request is made for these calls.
    EXPECT_EQ(SIMAuth(nullptr, buf, buf), -1);
    EXPECT_EQ(SIMAuth(buf, nullptr, buf), -1);
    EXPECT_EQ(SIMAuth(buf, buf, nullptr), -1);
    // The single request is the one start made.
    EXPECT_EQ(modem::requests().size(), 1u);  // the registration only
}

}  // namespace
}  // namespace subscred_test
