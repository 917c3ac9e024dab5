// EAP-SIM, EAP-AKA and EAP-AKA' over 802.1X frames, as a handset meets a
// network: wpa_supplicant (wired driver, external SIM) and hostapd as a
// wired authenticator with its own EAP server, across a veth pair in a
// network namespace of this test process's own, with sim-agent and
// libsubscred.so on the simulated card. Every case asserts what both ends
// report: their EAP events, the supplicant's STATUS and the authenticator's
// view of the station.
//
// Where the machine allows no network namespace, every case skips and says why.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "eapol_rig.h"
#include "rig_paths.h"

namespace {

using eaprig::EapolRig;
using eaprig::EapolSetup;
using eaprig::Result;
using eaprig::Station;

// Generous: a wait ends at the first outcome; these bound a hung peer.
constexpr int kOutcomeMs = 30000;

eaprig::Paths paths() {
    return eaprig::build_paths();
}

class Eapol : public testing::Test {
protected:
    void SetUp() override {
        static std::string why_not;
        static const bool entered = eaprig::enter_private_network(paths(), &why_not);
        if (!entered) GTEST_SKIP() << "802.1X suite skipped: " << why_not;
    }

    // Starts the rig; the test fails when it does not come up.
    void start(const EapolSetup& setup) {
        std::string error;
        rig_ = EapolRig::start(paths(), setup, &error);
        ASSERT_TRUE(rig_) << error;
    }

    Result authenticate(size_t i = 0) {
        std::string error;
        EXPECT_TRUE(rig_->authenticate(i, &error)) << error;
        return rig_->wait(i, kOutcomeMs);
    }

    Result reauthenticate(size_t i = 0) {
        std::string error;
        EXPECT_TRUE(rig_->reauthenticate(i, &error)) << error;
        return rig_->wait(i, kOutcomeMs);
    }

    std::string logs() { return rig_ ? rig_->logs() : ""; }

    std::unique_ptr<EapolRig> rig_;
};

modem::Card card(modem::CardKind kind) {
    std::string error;
    const auto c = eaprig::card_of_kind(paths(), kind, &error);
    EXPECT_TRUE(c) << error;
    return c.value_or(modem::Card{});
}

Station station(const std::string& method, modem::CardKind kind = modem::CardKind::Usim) {
    Station s;
    s.method = method;
    s.card.card = card(kind);
    s.gateway_sqn = s.card.card.sqn;
    return s;
}

std::string describe(const Result& r) {
    return "supplicant event '" + r.supplicant_event + "', authenticator event '" +
           r.authenticator_event + "'\n--- supplicant STATUS\n" + r.supplicant_status +
           "\n--- authenticator STA\n" + r.authenticator_station + "\n";
}

void expect_success(const Result& r, const std::string& logs) {
    EXPECT_TRUE(r.ended) << describe(r) << logs;
    EXPECT_TRUE(r.supplicant_success) << describe(r) << logs;
    EXPECT_TRUE(r.authenticator_success) << describe(r) << logs;
    EXPECT_TRUE(r.supplicant_authorized) << describe(r) << logs;
    EXPECT_TRUE(r.authenticator_authorized) << describe(r) << logs;
}

// Rejected by an EAP-Failure at both ends, not by a time-out of either.
void expect_rejected(const Result& r, const std::string& logs) {
    EXPECT_TRUE(r.ended) << describe(r) << logs;
    for (const std::string* e : {&r.supplicant_event, &r.authenticator_event}) {
        EXPECT_NE(e->find("CTRL-EVENT-EAP-FAILURE"), std::string::npos) << describe(r) << logs;
    }
    EXPECT_FALSE(r.supplicant_authorized) << describe(r) << logs;
    EXPECT_FALSE(r.authenticator_authorized) << describe(r) << logs;
}

// One first authentication: the card, what the centre holds, the outcome and
// the lines each helper must have logged.
struct FirstCase {
    const char* name;
    const char* method;
    modem::CardKind kind;
    void (*adjust)(Station*, EapolSetup*);
    bool succeeds;
    const char* agent_says;    // a line of the agent's
    const char* gateway_says;  // a line of the centre's ("" for none)
};

void nothing(Station*, EapolSetup*) {}

const FirstCase kFirstCases[] = {
    {"AkaOnAUsimSucceeds", "AKA", modem::CardKind::Usim, nothing, true, "answered UMTS-AUTH\n",
     "vector with SQN 000000000001"},
    {"SimOnAUsimInItsGsmContextSucceeds", "SIM", modem::CardKind::Usim, nothing, true,
     "answered GSM-AUTH\n", ": 3 triplets"},
    {"SimOnAGsmSimSucceeds", "SIM", modem::CardKind::GsmSim, nothing, true,
     "answered GSM-AUTH\n", ": 3 triplets"},
    {"SimWithTwoRandsSucceeds", "SIM", modem::CardKind::Usim,
     [](Station*, EapolSetup* e) { e->triplets = 2; }, true, "answered GSM-AUTH\n",
     ": 2 triplets"},
    // The supplicant derives CK' and IK' from the CK and IK the agent returns.
    {"AkaPrimeOnAUsimSucceeds", "AKA'", modem::CardKind::Usim, nothing, true,
     "answered UMTS-AUTH\n", "vector with SQN 000000000001"},
    {"CardAheadOfTheCentreResynchronisesAndThenSucceeds", "AKA", modem::CardKind::Usim,
     [](Station* s, EapolSetup*) { s->card.card.sqn = s->gateway_sqn + 0x20; }, true,
     "answered UMTS-AUTS\n", "resynchronised to the card's SQN"},
    {"CardAheadOfTheCentreResynchronisesInAkaPrime", "AKA'", modem::CardKind::Usim,
     [](Station* s, EapolSetup*) { s->card.card.sqn = s->gateway_sqn + 0x20; }, true,
     "answered UMTS-AUTS\n", "resynchronised to the card's SQN"},
    // The card finds the network's MAC wrong and the agent says no at once.
    {"WrongKeyIsRejectedInAka", "AKA", modem::CardKind::Usim,
     [](Station* s, EapolSetup*) {
         s->gateway_k = s->card.card.k;
         (*s->gateway_k)[0] ^= 0x01;
     },
     false, "USIMAuth failed (result -1); answered FAILURE", ""},
    // GSM authentication does not prove the network: the server finds the
    // supplicant's answer wrong.
    {"WrongKeyIsRejectedInSim", "SIM", modem::CardKind::Usim,
     [](Station* s, EapolSetup*) {
         s->gateway_k = s->card.card.k;
         (*s->gateway_k)[15] ^= 0x80;
     },
     false, "answered GSM-AUTH\n", ": 3 triplets"},
    {"AutnThatFailsTheCardsCheckIsRejected", "AKA'", modem::CardKind::Usim,
     [](Station*, EapolSetup* e) { e->corrupt_autn = true; }, false,
     "USIMAuth failed (result -1); answered FAILURE", ""},
    // The library gives up after a second, well inside the authenticator's
    // patience: the rejection is an EAP-Failure, not a time-out.
    {"CardThatNeverAnswersIsRejected", "AKA", modem::CardKind::Usim,
     [](Station* s, EapolSetup*) { s->card.faults = {"fault never on usim_authentication"}; },
     false, "USIMAuth failed (result -1); answered FAILURE", ""},
    {"GsmSimThatNeverAnswersIsRejected", "SIM", modem::CardKind::GsmSim,
     [](Station* s, EapolSetup*) { s->card.faults = {"fault never on gsm_algorithm"}; }, false,
     "SIMAuth failed on RAND1 (result -1); answered FAILURE", ""},
};

class FirstAuthentication : public Eapol, public testing::WithParamInterface<FirstCase> {};

TEST_P(FirstAuthentication, BothEndsReportTheOutcome) {
    const FirstCase& c = GetParam();
    EapolSetup setup;
    Station s = station(c.method, c.kind);
    c.adjust(&s, &setup);
    setup.stations = {s};
    start(setup);
    const Result r = authenticate();
    if (c.succeeds) {
        expect_success(r, logs());
    } else {
        expect_rejected(r, logs());
    }
    EXPECT_NE(rig_->agent_log(0).find(c.agent_says), std::string::npos) << logs();
    EXPECT_NE(rig_->gateway_log().find(c.gateway_says), std::string::npos) << logs();
}

INSTANTIATE_TEST_SUITE_P(Eapol, FirstAuthentication, testing::ValuesIn(kFirstCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second authentication on the supplicant's REAUTHENTICATE: a full one
// asks the card and the centre again; a fast one (the identity and keys the
// server handed out in the first) asks neither.
struct ReauthCase {
    const char* name;
    const char* method;
    bool fast_offered;
    const char* card_answer;    // what the agent answers each full authentication
    const char* centre_answer;  // the centre's line for each full authentication
    int full_authentications;   // of the two
};

const ReauthCase kReauthCases[] = {
    {"AkaFullWithFreshVectors", "AKA", false, "answered UMTS-AUTH\n", "AKA-REQ-AUTH", 2},
    {"AkaFast", "AKA", true, "answered UMTS-AUTH\n", "AKA-REQ-AUTH", 1},
    {"SimFullWithFreshTriplets", "SIM", false, "answered GSM-AUTH\n", "SIM-REQ-AUTH", 2},
    {"SimFast", "SIM", true, "answered GSM-AUTH\n", "SIM-REQ-AUTH", 1},
    {"AkaPrimeFullWithFreshVectors", "AKA'", false, "answered UMTS-AUTH\n", "AKA-REQ-AUTH", 2},
    {"AkaPrimeFast", "AKA'", true, "answered UMTS-AUTH\n", "AKA-REQ-AUTH", 1},
};

class Reauthentication : public Eapol, public testing::WithParamInterface<ReauthCase> {};

TEST_P(Reauthentication, SucceedsAgainAtBothEnds) {
    const ReauthCase& c = GetParam();
    EapolSetup setup;
    setup.stations = {station(c.method)};
    setup.fast_reauthentication = c.fast_offered;
    start(setup);
    expect_success(authenticate(), logs());
    expect_success(reauthenticate(), logs());
    EXPECT_EQ(EapolRig::count(rig_->agent_log(0), c.card_answer), c.full_authentications)
        << logs();
    EXPECT_EQ(EapolRig::count(rig_->gateway_log(), c.centre_answer), c.full_authentications)
        << logs();
    // Both exchanges reached the agent's EAP-SUCCESS, whatever their kind.
    EXPECT_EQ(EapolRig::count(rig_->agent_log(0), "EAP exchange succeeded"), 2) << logs();
}

INSTANTIATE_TEST_SUITE_P(Eapol, Reauthentication, testing::ValuesIn(kReauthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second subscriber on another port of the same authenticator, each with
// its own agent, authenticating at the same time: each gets its own card's
// answers and neither disturbs the other, also when one fails or
// authenticates again.
TEST_F(Eapol, TwoSubscribersAuthenticateAtTheSameTimeWithoutDisturbingEachOther) {
    Station first = station("AKA");
    Station second = station("SIM");
    second.card.card.imsi = "001010000000002";
    second.card.card.k = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                          0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
    EapolSetup setup;
    setup.stations = {first, second};
    start(setup);
    std::string error;
    ASSERT_TRUE(rig_->authenticate(0, &error)) << error;
    ASSERT_TRUE(rig_->authenticate(1, &error)) << error;
    expect_success(rig_->wait(0, kOutcomeMs), logs());
    expect_success(rig_->wait(1, kOutcomeMs), logs());
    EXPECT_EQ(EapolRig::count(rig_->agent_log(0), "answered UMTS-AUTH\n"), 1) << logs();
    EXPECT_EQ(EapolRig::count(rig_->agent_log(0), "answered GSM-AUTH"), 0) << logs();
    EXPECT_EQ(EapolRig::count(rig_->agent_log(1), "answered GSM-AUTH\n"), 1) << logs();
    EXPECT_EQ(EapolRig::count(rig_->agent_log(1), "answered UMTS-AUTH"), 0) << logs();
    EXPECT_NE(rig_->gateway_log().find("AKA-REQ-AUTH 001010123456789"), std::string::npos)
        << logs();
    EXPECT_NE(rig_->gateway_log().find("SIM-REQ-AUTH 001010000000002"), std::string::npos)
        << logs();

    // The second authenticates again; the first keeps its port and sees no
    // new exchange.
    expect_success(reauthenticate(1), logs());
    const Result first_now = rig_->wait(0, 0);
    EXPECT_FALSE(first_now.ended) << describe(first_now);
    EXPECT_TRUE(first_now.supplicant_authorized) << describe(first_now) << logs();
    EXPECT_TRUE(first_now.authenticator_authorized) << describe(first_now) << logs();
}

}  // namespace
