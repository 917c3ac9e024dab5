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
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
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

    // Station i authenticates again; its outcome.
    Result reauthenticate(size_t i) {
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

Station station(const std::string& method, modem::CardKind kind = modem::CardKind::kUsim) {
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

// Each row of a family gets its own subscriber, so that all rows run at
// once, each on its own port of one authenticator.
std::string imsi_of_row(size_t row) {
    std::string digits = std::to_string(row + 1);
    return "00101000000" + std::string(4 - digits.size(), '0') + digits;
}

// The centre's line for a subscriber: "<request> <IMSI><rest>".
std::string centre_line(const char* request, const std::string& imsi, const char* rest) {
    return std::string(request) + " " + imsi + rest;
}

// One first authentication: the card, what the centre holds, the outcome and
// the lines the agent and the centre must have logged.
struct FirstCase {
    const char* name;
    const char* method;
    modem::CardKind kind;
    void (*adjust)(Station*);
    bool succeeds;
    const char* agent_says;
    const char* centre_request;  // with the row's IMSI and centre_says after it
    const char* centre_says;
};

void nothing(Station*) {}

const FirstCase kFirstCases[] = {
    {"AkaOnAUsimSucceeds", "AKA", modem::CardKind::kUsim, nothing, true, "answered UMTS-AUTH\n",
     "AKA-REQ-AUTH", ": vector with SQN 000000000001"},
    {"SimOnAUsimInItsGsmContextSucceeds", "SIM", modem::CardKind::kUsim, nothing, true,
     "answered GSM-AUTH\n", "SIM-REQ-AUTH", ": 3 triplets"},
    {"SimOnAGsmSimSucceeds", "SIM", modem::CardKind::kGsmSim, nothing, true, "answered GSM-AUTH\n",
     "SIM-REQ-AUTH", ": 3 triplets"},
    {"SimWithTwoRandsSucceeds", "SIM", modem::CardKind::kUsim, [](Station* s) { s->triplets = 2; },
     true, "answered GSM-AUTH\n", "SIM-REQ-AUTH", ": 2 triplets"},
    // The supplicant derives CK' and IK' from the CK and IK the agent returns.
    {"AkaPrimeOnAUsimSucceeds", "AKA'", modem::CardKind::kUsim, nothing, true,
     "answered UMTS-AUTH\n", "AKA-REQ-AUTH", ": vector with SQN 000000000001"},
    {"CardAheadOfTheCentreResynchronisesAndThenSucceeds", "AKA", modem::CardKind::kUsim,
     [](Station* s) { s->card.card.sqn = s->gateway_sqn + 0x20; }, true, "answered UMTS-AUTS\n",
     "AKA-AUTS", ": resynchronised to the card's SQN 000000000020"},
    {"CardAheadOfTheCentreResynchronisesInAkaPrime", "AKA'", modem::CardKind::kUsim,
     [](Station* s) { s->card.card.sqn = s->gateway_sqn + 0x20; }, true, "answered UMTS-AUTS\n",
     "AKA-AUTS", ": resynchronised to the card's SQN 000000000020"},
    // The card finds the network's MAC wrong and the agent says no at once.
    {"WrongKeyIsRejectedInAka", "AKA", modem::CardKind::kUsim,
     [](Station* s) {
         s->gateway_k = s->card.card.k;
         (*s->gateway_k)[0] ^= 0x01;
     },
     false, "USIMAuth failed (result -1); answered FAILURE", "AKA-REQ-AUTH",
     ": vector with SQN 000000000001"},
    // GSM authentication does not prove the network: the server finds the
    // supplicant's answer wrong.
    {"WrongKeyIsRejectedInSim", "SIM", modem::CardKind::kUsim,
     [](Station* s) {
         s->gateway_k = s->card.card.k;
         (*s->gateway_k)[15] ^= 0x80;
     },
     false, "answered GSM-AUTH\n", "SIM-REQ-AUTH", ": 3 triplets"},
    {"AutnThatFailsTheCardsCheckIsRejected", "AKA'", modem::CardKind::kUsim,
     [](Station* s) { s->corrupt_autn = true; }, false,
     "USIMAuth failed (result -1); answered FAILURE", "AKA-REQ-AUTH",
     ": vector with SQN 000000000001"},
    // The library gives up after a second (two for a GSM SIM) and the agent
    // answers FAILURE before the authenticator's EAP time-out: the rejection is
    // an EAP-Failure at both ends, not a time-out of either.
    {"CardThatNeverAnswersIsRejected", "AKA", modem::CardKind::kUsim,
     [](Station* s) { s->card.faults = {"fault never on usim_authentication"}; }, false,
     "USIMAuth failed (result -1); answered FAILURE", "AKA-REQ-AUTH",
     ": vector with SQN 000000000001"},
    {"GsmSimThatNeverAnswersIsRejected", "SIM", modem::CardKind::kGsmSim,
     [](Station* s) { s->card.faults = {"fault never on gsm_algorithm"}; }, false,
     "SIMAuth failed on RAND1 (result -1); answered FAILURE", "SIM-REQ-AUTH", ": 3 triplets"},
};

// Every row at once, each a subscriber of its own on a port of its own.
TEST_F(Eapol, FirstAuthenticationsEndAsBothEndsReport) {
    EapolSetup setup;
    for (size_t i = 0; i < std::size(kFirstCases); ++i) {
        Station s = station(kFirstCases[i].method, kFirstCases[i].kind);
        s.card.card.imsi = imsi_of_row(i);
        kFirstCases[i].adjust(&s);
        setup.stations.push_back(s);
    }
    ASSERT_NO_FATAL_FAILURE(start(setup));
    std::string error;
    for (size_t i = 0; i < std::size(kFirstCases); ++i) {
        ASSERT_TRUE(rig_->authenticate(i, &error)) << error;
    }
    for (size_t i = 0; i < std::size(kFirstCases); ++i) {
        const FirstCase& c = kFirstCases[i];
        SCOPED_TRACE(c.name);
        const Result r = rig_->wait(i, kOutcomeMs);
        if (c.succeeds) {
            expect_success(r, logs());
        } else {
            expect_rejected(r, logs());
        }
        EXPECT_NE(rig_->agent_log(i).find(c.agent_says), std::string::npos) << logs();
        EXPECT_NE(
            rig_->gateway_log().find(centre_line(c.centre_request, imsi_of_row(i), c.centre_says)),
            std::string::npos)
            << logs();
    }
}

// A second authentication on the supplicant's REAUTHENTICATE: a full one
// asks the card and the centre again; a fast one (the identity and keys the
// server handed out in the first) asks neither.
struct ReauthCase {
    const char* name;
    const char* method;
    bool fast_offered;
    const char* card_answer;     // what the agent answers each full authentication
    const char* centre_request;  // the centre's line for each full authentication
    int full_authentications;    // of the two
};

const ReauthCase kReauthCases[] = {
    {"AkaFullWithFreshVectors", "AKA", false, "answered UMTS-AUTH\n", "AKA-REQ-AUTH", 2},
    {"AkaFast", "AKA", true, "answered UMTS-AUTH\n", "AKA-REQ-AUTH", 1},
    {"SimFullWithFreshTriplets", "SIM", false, "answered GSM-AUTH\n", "SIM-REQ-AUTH", 2},
    {"SimFast", "SIM", true, "answered GSM-AUTH\n", "SIM-REQ-AUTH", 1},
    {"AkaPrimeFullWithFreshVectors", "AKA'", false, "answered UMTS-AUTH\n", "AKA-REQ-AUTH", 2},
    {"AkaPrimeFast", "AKA'", true, "answered UMTS-AUTH\n", "AKA-REQ-AUTH", 1},
};

TEST_F(Eapol, ReauthenticationsSucceedAgainAtBothEnds) {
    EapolSetup setup;
    for (size_t i = 0; i < std::size(kReauthCases); ++i) {
        Station s = station(kReauthCases[i].method);
        s.card.card.imsi = imsi_of_row(i);
        s.fast_reauthentication = kReauthCases[i].fast_offered;
        setup.stations.push_back(s);
    }
    ASSERT_NO_FATAL_FAILURE(start(setup));
    std::string error;
    for (size_t i = 0; i < std::size(kReauthCases); ++i) {
        ASSERT_TRUE(rig_->authenticate(i, &error)) << error;
    }
    for (size_t i = 0; i < std::size(kReauthCases); ++i) {
        SCOPED_TRACE(kReauthCases[i].name);
        expect_success(rig_->wait(i, kOutcomeMs), logs());
        ASSERT_TRUE(rig_->reauthenticate(i, &error)) << error;
    }
    for (size_t i = 0; i < std::size(kReauthCases); ++i) {
        const ReauthCase& c = kReauthCases[i];
        SCOPED_TRACE(c.name);
        expect_success(rig_->wait(i, kOutcomeMs), logs());
        EXPECT_EQ(EapolRig::count(rig_->agent_log(i), c.card_answer), c.full_authentications)
            << logs();
        EXPECT_EQ(EapolRig::count(rig_->gateway_log(),
                                  centre_line(c.centre_request, imsi_of_row(i), ":")),
                  c.full_authentications)
            << logs();
        // Both exchanges reached the agent's EAP-SUCCESS, whatever their kind.
        EXPECT_EQ(EapolRig::count(rig_->agent_log(i), "EAP exchange succeeded"), 2) << logs();
    }
}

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
    ASSERT_NO_FATAL_FAILURE(start(setup));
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

// A rig ended from outside while a supplicant is authenticating leaves no
// process behind, and its folder (sockets, configuration, cards) too unless
// it was killed outright, which no program can clean up after. Its
// interfaces go with the namespace of the process that made them.
struct InterruptCase {
    const char* name;
    int sig;
    bool folder_removed;
};

const InterruptCase kInterruptCases[] = {
    {"Terminated", SIGTERM, true},
    {"Interrupted", SIGINT, true},
    {"HungUp", SIGHUP, true},
    {"Killed", SIGKILL, false},
};

// A process that has ended is gone (ESRCH) or a zombie waiting for init.
bool alive(int pid) {
    if (kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    return name_end == std::string::npos || line.compare(name_end, 3, ") Z") != 0;
}

TEST_F(Eapol, InterruptedRigLeavesNothingBehind) {
    for (const InterruptCase& c : kInterruptCases) {
        SCOPED_TRACE(c.name);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The rig in a namespace of its own, as in a run of its own, held in
            // the middle of an authentication by a card that never answers.
            close(report[0]);
            std::string why_not;
            if (!eaprig::enter_private_network(paths(), &why_not)) _exit(3);
            Station s = station("AKA");
            s.card.faults = {"fault never on usim_authentication"};
            EapolSetup setup;
            setup.stations = {s};
            std::string error, text;
            auto rig = EapolRig::start(paths(), setup, &error);
            if (rig && rig->authenticate(0, &error)) {
                text = rig->folder();
                for (int pid : rig->pids()) text += " " + std::to_string(pid);
            }
            text += "\n";
            if (write(report[1], text.data(), text.size()) < 0) _exit(2);
            for (;;) pause();
        }
        close(report[1]);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) {
            text.append(buf, static_cast<size_t>(n));
            if (text.find('\n') != std::string::npos) break;
        }
        close(report[0]);
        std::istringstream in(text);
        std::string folder;
        std::vector<int> pids;
        in >> folder;
        for (int pid; in >> pid;) pids.push_back(pid);
        kill(child, pids.empty() ? SIGKILL : c.sig);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_FALSE(pids.empty()) << "the rig did not start: " << text;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        // The children die by their parent-death signal or the handler's
        // kill; wait for init to reap them, without a time limit of our own.
        for (int pid : pids) {
            while (alive(pid)) usleep(10000);
        }
        struct stat st {};
        EXPECT_EQ(stat(folder.c_str(), &st) != 0, c.folder_removed) << folder;
        if (!c.folder_removed) std::system(("rm -rf '" + folder + "'").c_str());
    }
}

}  // namespace
