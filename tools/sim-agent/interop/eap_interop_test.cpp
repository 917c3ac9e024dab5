// EAP-SIM and EAP-AKA between Debian's hostapd and eapol_test, with
// sim-agent and libsubscred.so on the simulated card in between: the peer's
// and the server's keys agree exactly when the card's answers are right, and
// every card failure is a prompt rejection.
//
// The cards are the modem's sample card files, or the SIM_* variables (see
// the README) for the cards of their kind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "eap_rig.h"
#include "milenage/hex.h"
#include "milenage/milenage.h"
#include "rig_paths.h"

namespace {

using eaprig::Exchange;
using eaprig::Outcome;

eaprig::Paths paths() {
    return eaprig::build_paths();
}

modem::Card card_of_kind(modem::CardKind kind) {
    std::string error;
    const auto card = eaprig::card_of_kind(paths(), kind, &error);
    EXPECT_TRUE(card) << error;
    return card.value_or(modem::Card{});
}

Exchange aka_exchange() {
    Exchange s;
    s.method = "AKA";
    s.card.card = card_of_kind(modem::CardKind::kUsim);
    s.gateway_sqn = s.card.card.sqn;
    return s;
}

std::string logs(const Outcome& o) {
    return o.setup_error + "\n--- agent\n" + o.agent_log + "--- gateway\n" + o.gateway_log +
           "--- server\n" + o.server_log + "--- peer (tail)\n" +
           o.peer_log.substr(o.peer_log.size() > 3000 ? o.peer_log.size() - 3000 : 0);
}

void expect_success(const Outcome& o) {
    ASSERT_TRUE(o.started) << logs(o);
    EXPECT_EQ(o.peer_exit, 0) << logs(o);
    EXPECT_TRUE(o.keys_agree) << logs(o);
    EXPECT_FALSE(o.rejected) << logs(o);
    EXPECT_TRUE(o.agent_ended_cleanly) << o.agent_exit << logs(o);
}

// Rejected by the server's EAP-Failure, not by the peer giving up.
void expect_rejected(const Outcome& o) {
    ASSERT_TRUE(o.started) << logs(o);
    EXPECT_NE(o.peer_exit, 0) << logs(o);
    EXPECT_TRUE(o.rejected) << logs(o);
    EXPECT_FALSE(o.peer_timed_out) << logs(o);
    EXPECT_FALSE(o.keys_agree) << logs(o);
    EXPECT_TRUE(o.agent_ended_cleanly) << o.agent_exit << logs(o);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(EapInterop, AkaSucceeds) {
    const Outcome o = eaprig::run_exchange(paths(), aka_exchange());
    expect_success(o);
    EXPECT_TRUE(contains(o.agent_log, "answered UMTS-AUTH\n")) << logs(o);
    // The agent timed the exchange, the card's part inside it.
    EXPECT_GT(o.card_us, 0) << logs(o);
    EXPECT_GE(o.exchange_us, o.card_us) << logs(o);
}

TEST(EapInterop, SimWithThreeRandsSucceedsOnAUsimInItsGsmContext) {
    Exchange s = aka_exchange();
    s.method = "SIM";
    const Outcome o = eaprig::run_exchange(paths(), s);
    expect_success(o);
    EXPECT_TRUE(contains(o.gateway_log, ": 3 triplets")) << logs(o);
    EXPECT_TRUE(contains(o.agent_log, "answered GSM-AUTH\n")) << logs(o);
}

TEST(EapInterop, SimWithThreeRandsSucceedsOnAGsmSim) {
    Exchange s;
    s.method = "SIM";
    s.card.card = card_of_kind(modem::CardKind::kGsmSim);
    const Outcome o = eaprig::run_exchange(paths(), s);
    expect_success(o);
    EXPECT_TRUE(contains(o.gateway_log, ": 3 triplets")) << logs(o);
}

TEST(EapInterop, SimWithTwoRandsSucceeds) {
    Exchange s = aka_exchange();
    s.method = "SIM";
    s.triplets = 2;
    const Outcome o = eaprig::run_exchange(paths(), s);
    expect_success(o);
    EXPECT_TRUE(contains(o.gateway_log, ": 2 triplets")) << logs(o);
}

TEST(EapInterop, CardAheadOfTheCentreResynchronisesAndTheSecondChallengeSucceeds) {
    Exchange s = aka_exchange();
    s.card.card.sqn = s.gateway_sqn + 0x20;
    const Outcome o = eaprig::run_exchange(paths(), s);
    expect_success(o);
    EXPECT_TRUE(contains(o.agent_log, "answered UMTS-AUTS\n")) << logs(o);
    EXPECT_TRUE(contains(o.gateway_log, "resynchronised to the card's SQN")) << logs(o);
}

TEST(EapInterop, CardWithTheWrongKeyIsRejectedInAka) {
    Exchange s = aka_exchange();
    s.gateway_k = s.card.card.k;
    (*s.gateway_k)[0] ^= 0x01;
    const Outcome o = eaprig::run_exchange(paths(), s);
    expect_rejected(o);
    // The card finds the network's MAC wrong and the agent says no at once.
    EXPECT_TRUE(contains(o.agent_log, "USIMAuth failed (result -1); answered FAILURE")) << logs(o);
}

TEST(EapInterop, CardWithTheWrongKeyIsRejectedInSim) {
    Exchange s = aka_exchange();
    s.method = "SIM";
    s.gateway_k = s.card.card.k;
    (*s.gateway_k)[15] ^= 0x80;
    const Outcome o = eaprig::run_exchange(paths(), s);
    // GSM authentication does not prove the network: the server finds the
    // peer's keys wrong.
    expect_rejected(o);
    EXPECT_TRUE(contains(o.agent_log, "answered GSM-AUTH\n")) << logs(o);
}

TEST(EapInterop, CardThatNeverAnswersIsRejectedWithinTheServersPatience) {
    Exchange s = aka_exchange();
    s.card.faults = {"fault never on usim_authentication"};
    // The library gives up after a second; the peer would give up after five.
    s.peer_timeout_s = 5;
    const Outcome o = eaprig::run_exchange(paths(), s);
    expect_rejected(o);
    EXPECT_TRUE(contains(o.agent_log, "USIMAuth failed (result -1); answered FAILURE")) << logs(o);
}

TEST(EapInterop, GsmSimThatNeverAnswersIsRejectedInSim) {
    Exchange s;
    s.method = "SIM";
    s.card.card = card_of_kind(modem::CardKind::kGsmSim);
    s.card.faults = {"fault never on gsm_algorithm"};
    s.peer_timeout_s = 5;  // the library waits two seconds for a GSM SIM
    const Outcome o = eaprig::run_exchange(paths(), s);
    expect_rejected(o);
    EXPECT_TRUE(contains(o.agent_log, "SIMAuth failed on RAND1 (result -1); answered FAILURE"))
        << logs(o);
}

TEST(EapInterop, AutnThatFailsTheCardsCheckIsRejected) {
    Exchange s = aka_exchange();
    s.corrupt_autn = true;
    const Outcome o = eaprig::run_exchange(paths(), s);
    expect_rejected(o);
    EXPECT_TRUE(contains(o.agent_log, "USIMAuth failed (result -1); answered FAILURE")) << logs(o);
}

// One answer the card never gives costs its request alone: through
// sim-agent --stdio on the real library, three GSM-AUTH requests after the
// first run of the first got no answer: FAILURE, then two right answers.
TEST(EapInterop, OneLostCardAnswerCostsOnlyItsOwnRequest) {
    const eaprig::Paths p = paths();
    eaprig::CardSetup setup{card_of_kind(modem::CardKind::kUsim),
                            {"fault never times 1 on usim_authentication"}};
    char dir[] = "/tmp/lost-answer.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string card_file = std::string(dir) + "/card";
    std::ofstream(card_file) << eaprig::card_file_text(setup);

    const std::string rands[2] = {"00112233445566778899aabbccddeeff",
                                  "0123456789abcdef0011223344556677"};
    testsupport::PreloadedProgram agent;
    agent.program = p.agent;
    agent.args = {"--library", p.library, "--stdio"};
    agent.env = {"MODEM_CARD_FILE=" + card_file};
    agent.emulator = p.emulator;
    agent.watchdog_s = 60;
    for (int i = 0; i < 3; ++i) agent.input += "GSM-AUTH:" + rands[0] + ":" + rands[1] + "\n";
    const auto run = testsupport::RunPreloaded(agent);
    std::remove(card_file.c_str());
    rmdir(dir);
    EXPECT_EQ(run.exit_code(), 0) << run.output;

    // What the card answers, from its key: Kc and SRES of each RAND.
    const modem::Card& card = setup.card;
    const auto sub = milenage::make_subscriber(card.k.data(), card.opc.data());
    std::string good = "GSM-AUTH";
    for (const std::string& r : rands) {
        milenage::Block rand{};
        for (size_t i = 0; i < 16; ++i) rand[i] = std::stoi(r.substr(2 * i, 2), nullptr, 16);
        const auto v = milenage::f2345(sub, rand);
        good += ":" + milenage::to_hex(milenage::c3(v.ck, v.ik)) + ":" +
                milenage::to_hex(milenage::c2(v.res.data(), v.res.size()));
    }
    std::vector<std::string> answers;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (line == "FAILURE" || line.rfind("GSM-AUTH", 0) == 0) answers.push_back(line);
    EXPECT_EQ(answers, (std::vector<std::string>{"FAILURE", good, good})) << run.output;
}

}  // namespace
