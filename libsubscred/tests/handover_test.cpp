// The hand-over between a waiting call and the modem's callback thread:
// answers that come early, late, twice or for nobody, calls that overlap,
// and the state both threads touch. Run under ThreadSanitizer too.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "fixture.h"
#include "milenage/milenage.h"

namespace subscred_test {
namespace {

using modem::CardKind;
using modem::Fault;
using modem::Op;

TEST_F(Subscred, AnswerThatComesBeforeTheWaitBeginsIsNotLost) {
    const TestSet& t = kTestSets[2];
    start(card_of(t, CardKind::kGsmSim));
    modem::add_fault({Fault::kEarly, 0, 1});
    SimResult r = sim_auth(bytes16(t.rand));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sres, t.sres);
    EXPECT_EQ(r.kc, t.kc);

    start(card_of(t, CardKind::kUsim));
    modem::add_fault({Fault::kEarly, 0, 1});
    const AkaResult a = usim_auth(bytes16(t.rand), bytes16(t.autn));
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.res, t.res);

    modem::add_fault({Fault::kEarly, 0, 1});
    const ImsiResult i = get_imsi();
    EXPECT_EQ(i.rc, 0);
    EXPECT_EQ(i.imsi, "001010123456789");
}

// A late answer of a timed-out request: dropped while nothing waits, and
// while a request of another kind waits; taken by the next request of its
// kind when it comes into that one's wait, since every request carries the
// same reference (the library's one known ambiguity).
TEST_F(Subscred, LateAnswerOfATimedOutRequestIsDroppedUnlessItComesIntoTheNextOfItsKind) {
    const TestSet& first = kTestSets[0];
    const TestSet& second = kTestSets[1];
    start(card_of(first, CardKind::kUsim));
    const auto second_gsm = gsm_values(bytes16(second.rand));

    // Nobody waits when it comes.
    modem::add_fault({Fault::kLate, 1300, 1});
    EXPECT_EQ(sim_auth(bytes16(first.rand)).rc, -1);
    ASSERT_TRUE(modem::wait_idle(5000));
    EXPECT_TRUE(logged("UwSim: dropped an answer that is not the awaited request's"));
    SimResult r = sim_auth(bytes16(second.rand));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sres, second_gsm.first);
    EXPECT_EQ(r.kc, second_gsm.second);

    // A GSM run waits when a late AKA answer comes.
    const auto card = modem::card();
    const auto s = milenage::make_subscriber(card.k.data(), card.opc.data());
    modem::add_fault({Fault::kLate, 1300, 1});
    EXPECT_EQ(usim_auth(bytes16(first.rand), bytes16(first.autn)).rc, -1);
    modem::add_fault({Fault::kLate, 600, 1});
    r = sim_auth(bytes16(second.rand));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sres, second_gsm.first);
    EXPECT_EQ(r.kc, second_gsm.second);
    ASSERT_TRUE(modem::wait_idle(5000));

    // A GSM run waits when the late answer of the GSM run before it comes:
    // it takes that answer; its own is then dropped. (RANDs of their own:
    // the library remembers which RAND each answer was taken for.)
    auto rand_a = bytes16(first.rand), rand_b = bytes16(second.rand);
    rand_a[15] ^= 0x3C;
    rand_b[15] ^= 0x3C;
    modem::add_fault({Fault::kLate, 1300, 1});
    EXPECT_EQ(sim_auth(rand_a).rc, -1);
    modem::add_fault({Fault::kLate, 600, 1});
    r = sim_auth(rand_b);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sres, gsm_values(rand_a).first);
    EXPECT_EQ(r.kc, gsm_values(rand_a).second);
    ASSERT_TRUE(modem::wait_idle(5000));
    // And the library is in step again: the next run gets its own answer.
    r = sim_auth(bytes16(second.rand));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sres, second_gsm.first);
    const auto rand = bytes16(second.rand);
    const AkaResult a = usim_auth(
        rand,
        milenage::make_autn(s, rand, milenage::sqn_from_value(modem::card().sqn + 32), card.amf));
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.ck, hex(milenage::f2345(s, rand).ck.data(), 16));
}

TEST_F(Subscred, AnswerDeliveredTwiceDoesNotDisturbTheNextRequest) {
    const TestSet& t = kTestSets[0];
    start(card_of(t, CardKind::kGsmSim));
    modem::add_fault({Fault::kTwice, 0, 1});
    EXPECT_EQ(sim_auth(bytes16(t.rand)).rc, 0);
    ASSERT_TRUE(modem::wait_idle(5000));
    EXPECT_TRUE(logged("UwSim: dropped an answer that is not the awaited request's"));
    const SimResult r = sim_auth(bytes16(kTestSets[1].rand));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.sres, gsm_values(bytes16(kTestSets[1].rand)).first);
    // And one more, which must still find its own answer.
    EXPECT_EQ(sim_auth(bytes16(t.rand)).sres, t.sres);
}

// A condition wait may return with nothing signalled; each call then waits
// on for its own answer, which comes 300 ms after the request.
TEST_F(Subscred, SpuriousWakeUpDoesNotEndTheWait) {
    if (!modem::using_virtual_clock()) GTEST_SKIP() << "wake-ups are injected on the virtual clock";
    const TestSet& t = kTestSets[0];
    start(card_of(t, CardKind::kUsim));
    const auto card = modem::card();
    const auto s = milenage::make_subscriber(card.k.data(), card.opc.data());
    const auto rand = bytes16(t.rand);
    const auto autn =
        milenage::make_autn(s, rand, milenage::sqn_from_value(card.sqn + 32), card.amf);
    const std::function<std::pair<int32_t, std::chrono::milliseconds>()> calls[] = {
        [&] {
            const SimResult r = sim_auth(rand);
            EXPECT_EQ(r.sres, t.sres);
            return std::pair{r.rc, r.elapsed};
        },
        [&] {
            const AkaResult r = usim_auth(rand, autn);
            EXPECT_EQ(r.ck, hex(milenage::f2345(s, rand).ck.data(), 16));
            return std::pair{r.rc, r.elapsed};
        },
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            const ImsiResult r = get_imsi();
            EXPECT_EQ(r.imsi, card.imsi);
            return std::pair{r.rc, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - t0)};
        },
    };
    int given = 0;
    for (const auto& call : calls) {
        modem::add_fault({Fault::kSpurious, 0, 1});
        modem::add_fault({Fault::kLate, 300, 1});
        const auto [rc, elapsed] = call();
        EXPECT_EQ(rc, 0) << "call " << given;
        EXPECT_EQ(elapsed, std::chrono::milliseconds(300)) << "call " << given;
        EXPECT_EQ(modem::spurious_wakeups_given(), ++given);
    }
}

TEST_F(Subscred, OverlappingCallFailsAtOnceAndLeavesTheOneInProgressIntact) {
    const TestSet& t = kTestSets[0];
    start(card_of(t, CardKind::kUsim));
    modem::hold(true);
    SimResult first{};
    std::thread in_progress([&] { first = sim_auth(bytes16(t.rand)); });
    // Wait until the first request is with the modem.
    EXPECT_TRUE(modem::wait_for_request(Op::kUsimAuthentication, 5000));
    const size_t requests_before = modem::requests().size();
    const SimResult overlapping = sim_auth(bytes16(kTestSets[1].rand));
    const AkaResult aka = usim_auth(bytes16(t.rand), bytes16(t.autn));
    const ImsiResult imsi = get_imsi();
    modem::hold(false);
    in_progress.join();

    EXPECT_EQ(overlapping.rc, -1);
    EXPECT_EQ(overlapping.sres, fill_hex(4));
    EXPECT_LT(overlapping.elapsed, std::chrono::milliseconds(1000));  // did not wait for an answer
    EXPECT_EQ(aka.rc, -1);
    EXPECT_EQ(aka.ck, fill_hex(16));
    EXPECT_EQ(imsi.rc, -1);
    EXPECT_EQ(modem::requests().size(), requests_before);  // nothing more reached the modem
    EXPECT_TRUE(logged("UwSim: request refused, another request is in progress"));
    EXPECT_EQ(first.rc, 0);
    EXPECT_EQ(first.sres, t.sres);
    EXPECT_EQ(first.kc, t.kc);
}

// Runs a GSM SIM run whose answer comes after the time-out, with the
// caller's outputs in this frame, which is gone once it returns.
[[gnu::noinline]] SimResult timed_out_run_in_own_frame(const TestSet& t, const void** sres_at,
                                                       const void** kc_at) {
    uint8_t sres[4], kc[8];
    std::memset(sres, kFill, 4);
    std::memset(kc, kFill, 8);
    *sres_at = sres;
    *kc_at = kc;
    const int32_t rc = SIMAuth(bytes16(t.rand).data(), kc, sres);
    return {rc, hex(sres, 4), hex(kc, 8), {}};
}

TEST_F(Subscred, ModemWritesLateGsmResultsIntoBuffersThatOutliveTheCall) {
    const TestSet& t = kTestSets[0];
    start(card_of(t, CardKind::kGsmSim));
    modem::add_fault({Fault::kLate, 2300, 1});
    const void* caller_sres = nullptr;
    const void* caller_kc = nullptr;
    const SimResult r = timed_out_run_in_own_frame(t, &caller_sres, &caller_kc);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.sres, "00000000");  // not what the modem writes later
    EXPECT_EQ(r.kc, "0000000000000000");
    const auto q = last_request(Op::kGsmAlgorithm);
    EXPECT_NE(q.sres_buffer, caller_sres);
    EXPECT_NE(q.kc_buffer, caller_kc);
    // The late answer lands (and is written into the handed buffers) with
    // nobody waiting for it.
    ASSERT_TRUE(modem::wait_idle(5000));
    const SimResult next = sim_auth(bytes16(kTestSets[1].rand));
    EXPECT_EQ(next.rc, 0);
    EXPECT_EQ(next.sres, gsm_values(bytes16(kTestSets[1].rand)).first);
}

TEST_F(Subscred, ClientIdentifierIsNeverSeenHalfWritten) {
    start(card_of(kTestSets[0], CardKind::kUsim));
    ASSERT_EQ(get_imsi().rc, 0);
    const uint64_t ids[2] = {0x00000000FFFFFFFFull, 0xFFFFFFFF00000000ull};
    std::atomic<bool> stop{false};
    std::thread registrations([&] {
        mmgsdi_cnf_type cnf{};
        for (unsigned i = 0; !stop.load(); ++i) {
            cnf.client_id_reg_cnf.client_id = ids[i % 2];
            eap_sim_client_call_sip(0, MMGSDI_CLIENT_ID_REG_CNF, &cnf);
        }
    });
    for (int i = 0; i < 40; ++i) get_imsi();
    stop = true;
    registrations.join();
    for (const auto& q : modem::requests()) {
        if (q.op != Op::kReadTransparent) continue;
        EXPECT_TRUE(q.client_id == ids[0] || q.client_id == ids[1] ||
                    q.client_id == modem::card().client_id)
            << std::hex << q.client_id;
    }
}

}  // namespace
}  // namespace subscred_test
