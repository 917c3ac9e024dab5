// eap_get_imsi: the IMSI file decoded, each row of its failure table, and
// files and confirmations that must be refused.
#include "fixture.h"

namespace subscred_test {
namespace {

using modem::CardKind;
using modem::Fault;

// Every test starts on the default USIM card of the first test set; tests that need other digits
// call start again with their own card.
class Imsi : public Subscred {
protected:
    void SetUp() override { start(card_of(kTestSets[0], CardKind::kUsim)); }
};

// Besides the decoded digits, the last read request must carry the client identifier stored at
// registration and the constant reference 183824 that every request carries.
TEST_F(Imsi, FifteenDigitsDecodeFromAFullFile) {
    const ImsiResult r = get_imsi();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.imsi_len, 15);
    EXPECT_EQ(r.imsi, "001010123456789");
    const auto q = last_request(modem::Op::kReadTransparent);
    EXPECT_EQ(q.op, modem::Op::kReadTransparent);
    EXPECT_EQ(q.client_id, modem::card().client_id);
    EXPECT_EQ(q.slot, 1);
    EXPECT_EQ(q.file, 110);
    EXPECT_EQ(q.client_ref, 183824u);
}

// With 14 digits the file's last half-byte is filler, which comes out as 'f', so the length is
// still 15.
TEST_F(Imsi, EvenDigitCountEndsInTheFillerLetter) {
    auto card = card_of(kTestSets[0], CardKind::kUsim);
    card.imsi = "26201987654321";
    start(card);
    const ImsiResult r = get_imsi();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.imsi, "26201987654321f");
    EXPECT_EQ(r.imsi_len, 15);
}

// The success line masks all but the first five digits, and no line may hold the subscriber digits
// "123456789". The per-character and per-byte trace lines are compared in full, in order.
TEST_F(Imsi, LogShowsOnlyTheHomeNetworkDigits) {
    ASSERT_EQ(get_imsi().rc, 0);
    EXPECT_TRUE(logged("tttkkk get IMSI SUCC: 00101********** , imsi_len = 15"));
    std::vector<std::string> chars, bytes;
    for (const auto& t : log_texts()) {
        if (t.rfind(" IMSI is ", 0) == 0) chars.push_back(t);
        if (t.rfind("IMSI[", 0) == 0) bytes.push_back(t);
        EXPECT_EQ(t.find("123456789"), std::string::npos) << t;
    }
    EXPECT_EQ(chars, (std::vector<std::string>{" IMSI is 0 ", " IMSI is 0 ", " IMSI is 1 ",
                                               " IMSI is 0 ", " IMSI is 1 "}));
    EXPECT_EQ(bytes, (std::vector<std::string>{"IMSI[1] src=   9, dst=", "IMSI[2] src=  10, dst=",
                                               "IMSI[3] src=  10, dst="}));
}

// A refused request gives -1 while imsi_len stays at -7, a value the refusal path does not
// overwrite.
TEST_F(Imsi, RefusedReadLeavesOutputsUntouched) {
    modem::add_fault({Fault::kRefuse, 4});
    const ImsiResult r = get_imsi();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.imsi_len, -7);
    EXPECT_TRUE(logged("tttkkk SIM/USIM IMSI read failure  "));
    EXPECT_TRUE(logged("eap_get_imsi, Failed to get IMSI from SIM"));
}

// The wait is bounded at 1000 ms. On the real clock scheduling may add up to 1500 ms; on the
// virtual clock the wait is exactly the bound.
TEST_F(Imsi, NoAnswerTimesOutWithinItsBound) {
    modem::add_fault({Fault::kNever});
    const auto t0 = std::chrono::steady_clock::now();
    const ImsiResult r = get_imsi();
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.imsi_len, -7);
    EXPECT_TRUE(logged("eap_get_imsi, get imsi time expired"));
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    if (modem::using_virtual_clock()) {
        EXPECT_EQ(elapsed, std::chrono::milliseconds(1000));
    }
}

// Answers that bring no usable file: -1 and no IMSI, never the last good
// read's, with the line that says why.
struct KeepRow {
    const char* name;
    modem::FaultSwitch fault;
    // message must match the logged line exactly, trailing spaces and newline included.
    const char* message;
};
SUBSCRED_ROW_NAME(KeepRow)

class ImsiKeep : public Imsi, public ::testing::WithParamInterface<KeepRow> {};

// A good read comes first so the library holds an IMSI; the log is cleared so the expected line
// can come only from the failing read, and imsi_len 0 shows the stored IMSI is not handed out.
TEST_P(ImsiKeep, GivesMinusOneAndNoImsi) {
    ASSERT_EQ(get_imsi().rc, 0);
    modem::add_fault(GetParam().fault);
    log_.clear();
    const ImsiResult r = get_imsi();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.imsi_len, 0);
    EXPECT_TRUE(logged(GetParam().message)) << GetParam().message;
}

// NullDataWithLength keeps the length at 9 while the data is null, so the library reports length 9
// as bad. UnknownType logs the same null-parameters line as a null record.
const KeepRow kKeepRows[] = {
    {"Status7", {Fault::kFail, 7}, "tttkkk CB SIM/USIM IMSI read failure  "},
    {"NullRecord", {Fault::kNullRecord}, "eap_get_imsi_command_callback, Null cmd_cb_params_ptr\n"},
    {"DataLengthNegative",
     {Fault::kDataLength, -1},
     "UwSim: bad data length -1 in qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf"},
    {"DataLengthHuge",
     {Fault::kDataLength, 1 << 20},
     "UwSim: bad data length 1048576 in qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf"},
    {"NullDataWithLength",
     {Fault::kNullData},
     "UwSim: bad data length 9 in qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf"},
    {"UnknownType",
     {Fault::kCnfType, 2},
     "eap_get_imsi_command_callback, Null cmd_cb_params_ptr\n"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ImsiKeep, ::testing::ValuesIn(kKeepRows),
                         [](const auto& info) { return std::string(info.param.name); });

// This expects length 0 with no earlier read at all, so it runs only when fresh_ says no earlier
// test in this process has read an IMSI.
TEST_F(Imsi, FailedReadWithNoEarlierImsiGivesMinusOneAndLengthZero) {
    if (!fresh_) GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    modem::add_fault({Fault::kFail, 7});
    const ImsiResult r = get_imsi();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.imsi_len, 0);
}

// A file whose length byte is 0 fails, yet it replaces the stored IMSI: a later failure (status 7)
// then also gives imsi_len 0.
TEST_F(Imsi, LengthByteZeroReplacesTheStoredImsiWithTheEmptyOne) {
    ASSERT_EQ(get_imsi().rc, 0);
    modem::add_fault({Fault::kFileLength, 0, 1});
    ImsiResult r = get_imsi();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.imsi_len, 0);
    modem::add_fault({Fault::kFail, 7, 1});
    r = get_imsi();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.imsi_len, 0);
}

// Files whose length byte cannot be right, and confirmations that are not
// a read's: -1 and no IMSI; the next good read brings it again.
struct RefuseRow {
    const char* name;
    std::vector<modem::FaultSwitch> faults;
};
SUBSCRED_ROW_NAME(RefuseRow)

class ImsiRefuse : public Imsi, public ::testing::WithParamInterface<RefuseRow> {};

// clear_faults before the second read matters because a fault without a count could otherwise hit
// that read too; the second read must decode the default card's IMSI again.
TEST_P(ImsiRefuse, GivesMinusOneAndTheNextGoodReadSucceeds) {
    ASSERT_EQ(get_imsi().rc, 0);
    for (const auto& f : GetParam().faults) modem::add_fault(f);
    ImsiResult r = get_imsi();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.imsi_len, 0);
    modem::clear_faults();
    r = get_imsi();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.imsi, "001010123456789");
}

// Each row breaks either the file's length byte, the length of the data read, or the confirmation
// type.
const RefuseRow kRefuseRows[] = {
    {"LengthAboveTheFileSize", {{Fault::kFileLength, 9}}},
    {"LengthFarAboveTheBuffer", {{Fault::kFileLength, 200}}},
    {"LengthBeyondTheDataRead", {{Fault::kDataLength, 5}}},
    {"EmptyRead", {{Fault::kDataLength, 0}}},
    {"NotAReadConfirmation", {{Fault::kCnfType, 24}}},
    {"RegistrationConfirmation", {{Fault::kCnfType, 0}}},
};
INSTANTIATE_TEST_SUITE_P(Files, ImsiRefuse, ::testing::ValuesIn(kRefuseRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A null buffer or a null length pointer each gives -1.
TEST_F(Imsi, NullArgumentsAreRefused) {
    char buf[20];
    int32_t len = 0;
    EXPECT_EQ(eap_get_imsi(nullptr, &len), -1);
    EXPECT_EQ(eap_get_imsi(buf, nullptr), -1);
}

}  // namespace
}  // namespace subscred_test
