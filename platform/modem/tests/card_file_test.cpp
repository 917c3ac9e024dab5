// The card file format: every setting, the fault lines, and clear errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "modem/sim.h"

namespace {

// The text mixes a full-line comment, a trailing comment, every card setting and two fault lines:
// the first fault has a value, a times count and a request, the second only a value, so both the
// long and the short fault form are read.
TEST(CardFile, ReadsEverySettingAndFault) {
    std::string error;
    const auto cf = modem::parse_card_file(
        "# a GSM SIM\n"
        "kind sim\nready no\nimsi 26201987654321\n"
        "k 000102030405060708090a0b0c0d0e0f\nopc 00112233445566778899aabbccddeeff\n"
        "amf 8000\nsqn 0000000000ff\nservice27 off   # trailing comment\n"
        "client_id 0102030405060708\nmode 3\n"
        "fault refuse 5 times 2 on gsm_algorithm\nfault late 2200\n",
        &error);
    ASSERT_TRUE(cf) << error;
    EXPECT_EQ(cf->card.kind, modem::CardKind::kGsmSim);
    EXPECT_FALSE(cf->card.ready);
    EXPECT_EQ(cf->card.imsi, "26201987654321");
    // Hex pairs are read in order, so byte 15 of k comes from the last two digits.
    EXPECT_EQ(cf->card.k[15], 0x0f);
    EXPECT_EQ(cf->card.opc[0], 0x00);
    EXPECT_EQ(cf->card.amf[0], 0x80);
    // The 12 hex digits of sqn are read as one number: "0000000000ff" gives 0xff.
    EXPECT_EQ(cf->card.sqn, 0xffu);
    EXPECT_FALSE(cf->card.service27);
    EXPECT_EQ(cf->card.client_id, 0x0102030405060708u);
    EXPECT_EQ(cf->card.reported_mode, 3);
    // Faults keep the order of their lines, so index 0 is the refuse line and index 1 the late
    // line.
    ASSERT_EQ(cf->faults.size(), 2u);
    EXPECT_EQ(cf->faults[0].fault, modem::Fault::kRefuse);
    EXPECT_EQ(cf->faults[0].value, 5);
    EXPECT_EQ(cf->faults[0].times, 2);
    EXPECT_EQ(cf->faults[0].op, modem::Op::kGsmAlgorithm);
    EXPECT_EQ(cf->faults[1].fault, modem::Fault::kLate);
    EXPECT_EQ(cf->faults[1].value, 2200);
}

// The six variables are cleared first so the result does not depend on the environment the test
// runs in; with none set the generated card text must be empty.
TEST(CardFile, TheEnvironmentGivesTheSameSettings) {
    for (const char* name : {"SIM_KIND", "SIM_IMSI", "SIM_K", "SIM_OPC", "SIM_AMF", "SIM_SQN"}) {
        unsetenv(name);
    }
    std::vector<std::string> table;
    for (const auto& e : modem::kEnvironmentSettings) {
        table.push_back(std::string(e.variable) + "=" + e.setting);
    }
    EXPECT_EQ(table, (std::vector<std::string>{"SIM_KIND=kind", "SIM_IMSI=imsi", "SIM_K=k",
                                               "SIM_OPC=opc", "SIM_AMF=amf", "SIM_SQN=sqn"}));
    EXPECT_EQ(modem::card_text_from_environment(), "") << "none set: no card from here";
    setenv("SIM_KIND", "sim", 1);
    setenv("SIM_IMSI", "26201987654321", 1);
    setenv("SIM_K", "000102030405060708090a0b0c0d0e0f", 1);
    setenv("SIM_SQN", "0000000000ff", 1);
    std::string error;
    const auto cf = modem::parse_card_file(modem::card_text_from_environment(), &error);
    ASSERT_TRUE(cf) << error;
    EXPECT_EQ(cf->card.kind, modem::CardKind::kGsmSim);
    EXPECT_EQ(cf->card.imsi, "26201987654321");
    EXPECT_EQ(cf->card.k[15], 0x0f);
    EXPECT_EQ(cf->card.sqn, 0xffu);
    EXPECT_EQ(cf->card.opc, modem::default_card().opc) << "what is not set keeps the default";
    // Four hex digits are too few for opc, so the parse of the generated text fails and the
    // message names the line that opc takes there.
    setenv("SIM_OPC", "0011", 1);
    EXPECT_FALSE(modem::parse_card_file(modem::card_text_from_environment(), &error));
    EXPECT_EQ(error, "line 4: opc is 32 hex digits");
    // Only the five variables set above are cleared again; SIM_AMF was never set.
    for (const char* name : {"SIM_KIND", "SIM_IMSI", "SIM_K", "SIM_OPC", "SIM_SQN"}) unsetenv(name);
}

// One bad setting line and the exact error message expected for it.
struct BadLine {
    const char* text;
    const char* error;
};

class CardFileError : public ::testing::TestWithParam<BadLine> {};

TEST_P(CardFileError, NamesTheLineAndTheReason) {
    std::string error;
    EXPECT_FALSE(modem::parse_card_file(std::string("kind usim\n") + GetParam().text, &error));
    EXPECT_EQ(error, GetParam().error);
}

// One bad value for each checked setting, both sides of the imsi rule (a letter, then 16 digits),
// an unknown fault, "times" with no count, an unknown request, an unknown setting and a setting
// given no value.
const BadLine kBadLines[] = {
    {"kind ruim", "line 2: kind is usim or sim"},
    {"k 0011", "line 2: k is 32 hex digits"},
    {"opc zz112233445566778899aabbccddeeff", "line 2: opc is 32 hex digits"},
    {"imsi 12a45678", "line 2: imsi is 6 to 15 digits"},
    {"imsi 1234567890123456", "line 2: imsi is 6 to 15 digits"},
    {"sqn 01", "line 2: sqn is 12 hex digits"},
    {"fault fly", "line 2: unknown fault \"fly\""},
    {"fault late 10 times", "line 2: times needs a value"},
    {"fault late 10 on modem", "line 2: unknown request \"modem\""},
    {"colour blue", "line 2: unknown setting \"colour\""},
    {"service27", "line 2: service27 takes one value"},
};
// Test names come from the table index, because the texts hold spaces and quotes that are not
// allowed in test names.
INSTANTIATE_TEST_SUITE_P(Lines, CardFileError, ::testing::ValuesIn(kBadLines),
                         [](const auto& info) { return "Line" + std::to_string(info.index); });

// MODEM_CARDS is a directory given at build time; both shipped cards must load, and a missing file
// gives "cannot read" and its path.
TEST(CardFile, ShippedCardsLoad) {
    for (const char* name : {"usim.card", "sim.card"}) {
        std::string error;
        EXPECT_TRUE(modem::load_card_file(std::string(MODEM_CARDS) + "/" + name, &error))
            << name << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(modem::load_card_file("/nonexistent/card", &error));
    EXPECT_EQ(error, "cannot read /nonexistent/card");
}

// Compares the ten Card fields field by field; any one that differs fails the round trip.
bool same_card(const modem::Card& a, const modem::Card& b) {
    return a.kind == b.kind && a.ready == b.ready && a.reported_mode == b.reported_mode &&
           a.imsi == b.imsi && a.k == b.k && a.opc == b.opc && a.amf == b.amf && a.sqn == b.sqn &&
           a.service27 == b.service27 && a.client_id == b.client_id;
}

// Each row is written with write_card_file, parsed back and compared, card and every fault field.
TEST(CardFile, WhatTheWriterWritesReadsBackAsTheSameCardAndSwitches) {
    struct Row {
        const char* name;
        modem::CardFile cf;
    };
    // The second row's card differs from the default in every field, so each setting is written
    // and read back with a non-default value.
    modem::Card sim = modem::default_card();
    sim.kind = modem::CardKind::kGsmSim;
    sim.ready = false;
    sim.reported_mode = 7;
    sim.imsi = "262019876543";
    sim.k[0] = 0xff;
    sim.opc[15] = 0x01;
    sim.amf = {0x80, 0x00};
    sim.sqn = 0xfedcba987654;
    sim.service27 = false;
    sim.client_id = 0x0102030405060708;
    // The faults cover a switch with no value, count or request, a negative value with a count and
    // request, a zero count, and a probe switch with a count of 1.
    const Row rows[] = {
        {"the default card", {modem::default_card(), {}}},
        {"every setting changed", {sim, {}}},
        {"switches with and without value, count and request",
         {modem::default_card(),
          {{modem::Fault::kNever},
           {modem::Fault::kRefuse, -3, 2, modem::Op::kClientReg},
           {modem::Fault::kLate, 1500, 0, modem::Op::kUsimAuthentication},
           {modem::Fault::kProbeFails, 0, 1, modem::Op::kNvProbe}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = modem::write_card_file(row.cf);
        std::string error;
        const auto back = modem::parse_card_file(text, &error);
        // The written text is printed on failure so the line that did not read back can be seen.
        ASSERT_TRUE(back) << error << "\n" << text;
        EXPECT_TRUE(same_card(back->card, row.cf.card)) << text;
        ASSERT_EQ(back->faults.size(), row.cf.faults.size()) << text;
        for (size_t i = 0; i < row.cf.faults.size(); ++i) {
            EXPECT_EQ(back->faults[i].fault, row.cf.faults[i].fault) << i;
            EXPECT_EQ(back->faults[i].value, row.cf.faults[i].value) << i;
            EXPECT_EQ(back->faults[i].times, row.cf.faults[i].times) << i;
            EXPECT_EQ(back->faults[i].op, row.cf.faults[i].op) << i;
        }
    }
    // Pins the writer's exact output for the second card, including the order of the lines; the
    // empty fault list adds no fault lines.
    EXPECT_EQ(modem::write_card_file({sim, {}}),
              "kind sim\nready no\nmode 7\nimsi 262019876543\n"
              "k ff5b5ce8b199b49faa5f0a2ee238a6bc\nopc cd63cb71954a9f4e48a5994e37a02b01\n"
              "amf 8000\nsqn fedcba987654\nclient_id 0102030405060708\nservice27 off\n");
}

TEST(CardFile, FaultNamesRoundTrip) {
    // Walks every value from 0 through kSpurious, so the check covers each Fault only while
    // kSpurious is the last one and the values run without gaps.
    for (int i = 0; i <= static_cast<int>(modem::Fault::kSpurious); ++i) {
        const auto f = static_cast<modem::Fault>(i);
        EXPECT_EQ(modem::fault_from_name(modem::fault_name(f)), f);
    }
}

}  // namespace
