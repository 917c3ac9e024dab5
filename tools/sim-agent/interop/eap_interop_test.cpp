// EAP-SIM and EAP-AKA between Debian's hostapd and eapol_test, with
// sim-agent and libsubscred.so on the simulated card in between: the peer's
// and the server's keys agree exactly when the card's answers are right, and
// every card failure is a prompt rejection.
//
// The cards are the modem's sample card files, or the SIM_* variables (see
// the README) for the cards of their kind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "eap_rig.h"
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
    s.card.card = card_of_kind(modem::CardKind::Usim);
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
    s.card.card = card_of_kind(modem::CardKind::GsmSim);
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
    s.card.card = card_of_kind(modem::CardKind::GsmSim);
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

}  // namespace
