// The simulated modem through the vendor-named calls: what the card answers,
// on which thread, and what each fault switch does to it.
#include <gtest/gtest.h>

#include <pthread.h>
#include <chrono>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "milenage/hex.h"
#include "milenage/milenage.h"
#include "modem/sim.h"
#include "modem/vendor/gsdi.h"
#include "modem/vendor/mmgsdi.h"
#include "modem/vendor/oncrpc.h"

namespace {

using milenage::to_hex;

// What one GSDI callback received.
struct Seen {
    // Tells a real entry apart from the empty Seen that next_answer returns when no answer came in
    // time.
    bool called = false;
    // Set when the callback got a null confirmation; status, client_ref and data then keep their
    // defaults.
    bool null_record = false;
    // The thread that ran the callback, compared with the test's own thread to show answers arrive
    // on another one.
    std::thread::id thread;
    int32_t status = -1;
    uint32_t client_ref = 0;
    std::vector<uint8_t> data;
};

// g_mutex guards g_seen, which the callback fills on the modem's thread and next_answer drains on
// the test thread; g_cv is notified on every push.
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Seen> g_seen;

// Copies a fixed 64 bytes of the confirmation's data; the field offsets the tests read all lie
// inside this copy.
void record_gsdi(const gsdi_cnf_type* cnf) {
    Seen s;
    s.called = true;
    s.thread = std::this_thread::get_id();
    s.null_record = cnf == nullptr;
    if (cnf) {
        s.status = cnf->status;
        s.client_ref = cnf->client_ref;
        s.data.assign(cnf->data, cnf->data + 64);
    }
    // The lock is taken only after the record is built, so it is held just for the push and the
    // notify.
    std::lock_guard lock(g_mutex);
    g_seen.push_back(s);
    g_cv.notify_all();
}

// Waits up to 5 s, then removes and returns the oldest entry, so answers come back in delivery
// order. On a timeout the expectation fails and an empty Seen is returned instead of blocking.
Seen next_answer() {
    std::unique_lock lock(g_mutex);
    EXPECT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(5), [] { return !g_seen.empty(); }));
    if (g_seen.empty()) return {};
    Seen s = g_seen.front();
    g_seen.erase(g_seen.begin());
    return s;
}

class Modem : public ::testing::Test {
protected:
    // Every test starts from the default card and an empty answer queue.
    void SetUp() override {
        modem::reset(modem::default_card());
        std::lock_guard lock(g_mutex);
        g_seen.clear();
    }
    // Waits for outstanding answers so a late callback does not land in the next test's queue.
    void TearDown() override { modem::wait_idle(5000); }

    // The network side's keys come from the card's current k and opc, so an AUTN matches whichever
    // card a test reset to.
    milenage::Subscriber subscriber() const {
        const auto c = modem::card();
        return milenage::make_subscriber(c.k.data(), c.opc.data());
    }
    // AUTN for the given RAND and SQN with the card's AMF; a test picks the SQN to be fresh or not
    // compared with card().sqn.
    milenage::Block autn_for(const milenage::Block& rand, uint64_t sqn) const {
        return milenage::make_autn(subscriber(), rand, milenage::sqn_from_value(sqn),
                                   modem::card().amf);
    }
    const milenage::Block rand_{0x23, 0x55, 0x3c, 0xbe, 0x96, 0x37, 0xa8, 0x9d,
                                0x21, 0x8a, 0xe6, 0x4d, 0xae, 0x47, 0xbf, 0x35};
};

// Reads a length-prefixed field: d[at] is the length and the bytes follow it, so field(d, 1)
// returns d[2] through d[1 + d[1]]. The field must end inside the 64 copied bytes.
std::vector<uint8_t> field(const std::vector<uint8_t>& d, size_t at) {
    return std::vector<uint8_t>(d.begin() + static_cast<long>(at) + 1,
                                d.begin() + static_cast<long>(at) + 1 + d[at]);
}

// The default card's SQN is 0, so the AUTN's SQN is fresh and the card accepts it.
TEST_F(Modem, FreshSqnGivesResCkIkAndKcOnTheCallbackThreadAfterTheCall) {
    const auto autn = autn_for(rand_, 0xff9bb4d0b607);
    EXPECT_EQ(to_hex(autn), "55f328b43577b9b94a9ffac354dfafb3");
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, autn.data(), 16, GSDI_AUTH_CONTEXT_3G, 0,
                                       183824, record_gsdi),
              0);
    const Seen s = next_answer();
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_EQ(s.status, GSDI_SUCCESS);
    ASSERT_EQ(s.data[0], 0xDB);
    // The fields follow each other: RES's length sits at 1 with 8 bytes, so CK's length is at 1 +
    // 1 + 8 = 10, IK's at 10 + 1 + 16 = 27 and Kc's at 27 + 1 + 16 = 44.
    EXPECT_EQ(to_hex(field(s.data, 1)), "a54211d5e3ba50bf");
    EXPECT_EQ(to_hex(field(s.data, 10)), "b40ba9a3c58b2a05bbf0d987b21bf8cb");
    EXPECT_EQ(to_hex(field(s.data, 27)), "f769bcd751044604127672711c6d3441");
    EXPECT_EQ(to_hex(field(s.data, 44)), "eae4be823af9a08b");
    // An accepted AUTN raises the card's SQN to the SQN it carried.
    EXPECT_EQ(modem::card().sqn, 0xff9bb4d0b607u);
    // requests() logs each call's arguments; client_ref and context come back exactly as they were
    // passed.
    const auto reqs = modem::requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].client_ref, 183824u);
    EXPECT_EQ(reqs[0].context, GSDI_AUTH_CONTEXT_3G);
}

// The AUTN carries the card's own SQN, which is not fresh, so the card answers with a 14-byte AUTS
// and keeps its SQN.
TEST_F(Modem, ReplayedSqnGivesAutsThatOpensToTheCardsSqn) {
    auto c = modem::default_card();
    c.sqn = 0xff9bb4d0b607;
    modem::reset(c);
    const auto autn = autn_for(rand_, c.sqn);
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, autn.data(), 16, GSDI_AUTH_CONTEXT_3G, 0,
                                       1, record_gsdi),
              0);
    const Seen s = next_answer();
    ASSERT_EQ(s.data[0], 0xDC);
    EXPECT_EQ(to_hex(field(s.data, 1)), "ba853f3c123ccf44e93596e355c6");
    EXPECT_EQ(modem::card().sqn, c.sqn);
}

// Flipping the top bit of the last byte changes the MAC, the last 8 bytes of AUTN, so the check
// fails before any SQN update.
TEST_F(Modem, WrongMacIsRejectedAndLeavesTheSqn) {
    auto autn = autn_for(rand_, 5);
    autn[15] ^= 0x80;
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, autn.data(), 16, GSDI_AUTH_CONTEXT_3G, 0,
                                       1, record_gsdi),
              0);
    EXPECT_EQ(next_answer().status, GSDI_AUTH_REJECT);
    EXPECT_EQ(modem::card().sqn, 0u);
}

// With the GSM context and no AUTN, the answer is SRES (4 bytes) and Kc (8 bytes), each behind a
// length byte: 1 + 4 + 1 + 8 = 14 bytes.
TEST_F(Modem, GsmContextAndGsmSimGiveSresByC2AndKcByC3) {
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, GSDI_AUTH_CONTEXT_GSM, 0, 1,
                                       record_gsdi),
              0);
    Seen s = next_answer();
    EXPECT_EQ(to_hex(std::vector<uint8_t>(s.data.begin(), s.data.begin() + 14)),
              "0446f8416a08eae4be823af9a08b");

    auto c = modem::default_card();
    c.kind = modem::CardKind::kGsmSim;
    modem::reset(c);
    uint8_t sres[4] = {}, kc[8] = {};
    ASSERT_EQ(gsdi_run_gsm_algorithm(rand_.data(), sres, kc, 1, record_gsdi), 0);
    s = next_answer();
    // A GSM SIM's run-algorithm answer has no length bytes: SRES then Kc, 4 + 8 = 12 bytes.
    EXPECT_EQ(to_hex(std::vector<uint8_t>(s.data.begin(), s.data.begin() + 12)),
              "46f8416aeae4be823af9a08b");
    EXPECT_EQ(to_hex(sres, 4), "46f8416a");  // the modem fills the buffers it was handed
    EXPECT_EQ(to_hex(kc, 8), "eae4be823af9a08b");
}

// USIM service n sits in byte (n-1)/8, bit (n-1)%8, so service 27 is byte 3, mask 0x04.
TEST_F(Modem, CardModeAndServiceTableFollowTheCard) {
    int32_t mode = 0;
    EXPECT_EQ(gsdi_get_card_mode(&mode), 0);
    EXPECT_EQ(mode, GSDI_CARD_USIM);
    uint8_t table[4] = {};
    int32_t word = 0;
    EXPECT_EQ(
        gsdi_sim_read(GSDI_USIM_SERVICE_TABLE, 0, 0, nullptr, 0, table, 4, 0, &word, 0, nullptr),
        0);
    EXPECT_EQ(table[3] & 0x04, 0x04);

    auto c = modem::default_card();
    c.service27 = false;
    c.ready = false;
    modem::reset(c);
    // The marker shows that a card that is not ready makes the call fail and leaves mode
    // untouched.
    mode = 77;
    EXPECT_NE(gsdi_get_card_mode(&mode), 0);
    EXPECT_EQ(mode, 77);
    // The service table is still read while the card is not ready.
    EXPECT_EQ(
        gsdi_sim_read(GSDI_USIM_SERVICE_TABLE, 0, 0, nullptr, 0, table, 4, 0, &word, 0, nullptr),
        0);
    EXPECT_EQ(table[3] & 0x04, 0);
}

// Each length switch lands on its own field of the response.
struct ShapeCase {
    // Names the case, the length switch to set, the value it writes and the byte it lands on.
    const char* name;
    modem::Fault fault;
    int value;
    size_t byte;  // where the changed length byte sits
};

class ModemShape : public Modem, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ModemShape, SetsTheNamedLengthByte) {
    const ShapeCase& t = GetParam();
    // A count of 1 makes the switch apply to this one answer only.
    modem::add_fault({t.fault, t.value, 1});
    const auto autn = autn_for(rand_, 9);
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, autn.data(), 16, GSDI_AUTH_CONTEXT_3G, 0,
                                       1, record_gsdi),
              0);
    const Seen s = next_answer();
    EXPECT_EQ(s.data[t.byte], t.value);
}

// The offsets are the ones worked out in the fresh-SQN test, with the tag at 0; the values differ
// from the real lengths so a change shows, and MissingKc leaves a zero length where Kc's would be.
const ShapeCase kShapes[] = {
    {"Res", modem::Fault::kResLength, 17, 1},    {"Ck", modem::Fault::kCkLength, 17, 10},
    {"Ik", modem::Fault::kIkLength, 17, 27},     {"Kc", modem::Fault::kKcLength, 7, 44},
    {"Tag", modem::Fault::kUnknownTag, 0xAA, 0}, {"MissingKc", modem::Fault::kMissingKc, 0, 44},
};
INSTANTIATE_TEST_SUITE_P(Fields, ModemShape, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// The never switch takes the first answer, while the twice switch, still unused, doubles the
// second: 0 and then 2 callbacks delivered.
TEST_F(Modem, TimingSwitchesDelayRepeatDropOrAnswerBeforeTheCallReturns) {
    modem::add_fault({modem::Fault::kTwice, 0, 1});
    modem::add_fault({modem::Fault::kNever, 0, 1, modem::Op::kUsimAuthentication});
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 1, record_gsdi), 0);
    ASSERT_TRUE(modem::wait_idle(5000));
    EXPECT_EQ(modem::callbacks_delivered(), 0);
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 1, record_gsdi), 0);
    ASSERT_TRUE(modem::wait_idle(5000));
    EXPECT_EQ(modem::callbacks_delivered(), 2);

    modem::add_fault({modem::Fault::kEarly, 0, 1});
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 1, record_gsdi), 0);
    EXPECT_EQ(modem::callbacks_delivered(), 3);  // already in when the call returned

    // A refused call returns the switch's value and sends no callback, so the count stays at 3.
    modem::add_fault({modem::Fault::kRefuse, 5, 1});
    EXPECT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 1, record_gsdi), 5);
    ASSERT_TRUE(modem::wait_idle(5000));
    EXPECT_EQ(modem::callbacks_delivered(), 3);
}

// MMGSDI: registration and the IMSI read, with the record as laid out.
std::mutex g_mm_mutex;
// Holds each MMGSDI confirmation's type and bytes, guarded by g_mm_mutex.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> g_mm;  // type, embedded data or id
// A read confirmation gives the bytes its data pointer and length name; a registration gives the
// first 8 raw bytes, the client id. Other types are kept with no bytes.
void record_mmgsdi(int32_t, uint32_t cnf, const mmgsdi_cnf_type* p) {
    std::vector<uint8_t> bytes;
    if (p && cnf == MMGSDI_READ_CNF && p->read_cnf.read_data.data_ptr)
        bytes.assign(p->read_cnf.read_data.data_ptr,
                     p->read_cnf.read_data.data_ptr + p->read_cnf.read_data.data_len);
    if (p && cnf == MMGSDI_CLIENT_ID_REG_CNF) bytes.assign(p->raw, p->raw + 8);
    std::lock_guard lock(g_mm_mutex);
    g_mm.emplace_back(cnf, bytes);
}

TEST_F(Modem, RegistrationGivesTheClientIdAndTheReadGivesTheImsiFile) {
    // g_mm is not cleared by SetUp, so the test empties it itself.
    g_mm.clear();
    ASSERT_EQ(mmgsdi_client_id_reg(record_mmgsdi, 0), 0);
    ASSERT_TRUE(modem::wait_idle(5000));
    ASSERT_EQ(mmgsdi_read_transparent(modem::card().client_id, 1, 110, 0, 0, record_mmgsdi, 7), 0);
    ASSERT_TRUE(modem::wait_idle(5000));
    std::lock_guard lock(g_mm_mutex);
    ASSERT_EQ(g_mm.size(), 2u);
    uint64_t id = 0;
    // The 8 raw bytes are copied into an integer in host byte order.
    std::memcpy(&id, g_mm[0].second.data(), 8);
    EXPECT_EQ(id, modem::card().client_id);
    EXPECT_EQ(g_mm[1].first, static_cast<uint32_t>(MMGSDI_READ_CNF));
    // 001010123456789: odd count, so type 9 under digit 0.
    EXPECT_EQ(to_hex(g_mm[1].second), "080910101032547698");
}

// The last read's response header, written by the callback under g_mm_mutex.
mmgsdi_response_header_type g_read_header{};
void record_read_header(int32_t, uint32_t, const mmgsdi_cnf_type* p) {
    std::lock_guard lock(g_mm_mutex);
    if (p) g_read_header = p->read_cnf.response_header;
}

// The read's last argument must come back as client_data, with the client id and slot of the
// request.
TEST_F(Modem, ReadConfirmationSaysWhomItAnswers) {
    ASSERT_EQ(mmgsdi_read_transparent(modem::card().client_id, 1, 110, 0, 0, record_read_header,
                                      0x12345678),
              0);
    ASSERT_TRUE(modem::wait_idle(5000));
    std::lock_guard lock(g_mm_mutex);
    EXPECT_EQ(g_read_header.client_data, 0x12345678u);
    EXPECT_EQ(g_read_header.client_id, modem::card().client_id);
    EXPECT_EQ(g_read_header.response_type, static_cast<uint32_t>(MMGSDI_READ_CNF));
    EXPECT_EQ(g_read_header.slot_id, 1);
    EXPECT_EQ(g_read_header.status, 0);
}

// A modem that fills the echo with something else: client_ref V.
TEST_F(Modem, ClientRefSwitchChangesTheEchoedReference) {
    // With a count of 2 the switch covers the first two answers: the read and the first
    // authentication. The second authentication keeps its own reference, so one count is shared
    // across both services.
    modem::add_fault({modem::Fault::kClientRef, 7, 2});
    ASSERT_EQ(mmgsdi_read_transparent(modem::card().client_id, 1, 110, 0, 0, record_read_header,
                                      0x12345678),
              0);
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 183824, record_gsdi), 0);
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 183824, record_gsdi), 0);
    ASSERT_TRUE(modem::wait_idle(5000));
    {
        std::lock_guard lock(g_mm_mutex);
        EXPECT_EQ(g_read_header.client_data, 7u);
        EXPECT_EQ(g_read_header.status, 0);
    }
    EXPECT_EQ(next_answer().client_ref, 7u);
    EXPECT_EQ(next_answer().client_ref, 183824u);  // the switch was for two answers
}

TEST_F(Modem, ProbeFailsSwitchSilencesTheNamedServices) {
    using modem::Op;
    // probes[i] pairs with ops[i], so switch i should silence only probe i.
    int (*const probes[])() = {gsdi_exp_null, mmgsdilib_null, wms_null, nv_null};
    const Op ops[] = {Op::kGsdiProbe, Op::kMmgsdiProbe, Op::kWmsProbe, Op::kNvProbe};
    for (int failing = 0; failing < 4; ++failing) {
        // A count of 1 silences the named probe once; the next round shows every probe answering
        // again.
        modem::add_fault({modem::Fault::kProbeFails, 0, 1, ops[failing]});
        for (int i = 0; i < 4; ++i) EXPECT_EQ(probes[i](), i == failing ? 0 : 1) << failing << i;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(probes[i](), 1) << "used up: " << i;
    }
    // With no request named, the switch hits every probe and is still on after two rounds, until
    // clear_faults removes it.
    modem::add_fault({modem::Fault::kProbeFails});
    for (int round = 0; round < 2; ++round)
        for (auto probe : probes) EXPECT_EQ(probe(), 0);
    modem::clear_faults();
    for (auto probe : probes) EXPECT_EQ(probe(), 1);
}

// The type nibble and 14 digits make 15 nibbles, so 8 bytes with the last high nibble as filler; 6
// digits make 7 nibbles and 4 bytes.
TEST(ImsiFile, EvenDigitCountsEndInFiller) {
    EXPECT_EQ(to_hex(modem::imsi_file("00101012345678")), "0801101010325476f8");
    EXPECT_EQ(to_hex(modem::imsi_file("123456")), "04113254f6");
}

}  // namespace

namespace {

// The virtual clock: a condition wait against the monotonic clock ends at
// its deadline at once, and answers come at their simulated times.
class ModemVirtualClock : public Modem {
protected:
    // The virtual clock is switched on before the reset and off after TearDown's wait, so that
    // wait runs on simulated time too.
    void SetUp() override {
        modem::use_virtual_clock(true);
        Modem::SetUp();
    }
    void TearDown() override {
        Modem::TearDown();
        modem::use_virtual_clock(false);
    }
};

// Nothing signals the condition, so the wait returns ETIMEDOUT and the clock has moved exactly 1
// s, to the nanosecond.
TEST_F(ModemVirtualClock, ConditionWaitEndsAtItsDeadlineOnSimulatedTime) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    timespec deadline = start;
    deadline.tv_sec += 1;
    pthread_mutex_lock(&mutex);
    const int rc = pthread_cond_clockwait(&cond, &mutex, CLOCK_MONOTONIC, &deadline);
    pthread_mutex_unlock(&mutex);
    clock_gettime(CLOCK_MONOTONIC, &end);
    EXPECT_EQ(rc, ETIMEDOUT);
    EXPECT_EQ(end.tv_sec - start.tv_sec, 1);
    EXPECT_EQ(end.tv_nsec, start.tv_nsec);
}

// The repeat of answer 1 comes 500 ms after it yet before answer 2, so the order is 1, 1, 2 and
// draining takes exactly 500 simulated ms.
TEST_F(ModemVirtualClock, RepeatComesItsDelayLaterAndAheadOfLaterAnswers) {
    modem::add_fault({modem::Fault::kTwice, 500, 1});
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 1, record_gsdi), 0);
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 2, record_gsdi), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(modem::wait_idle(5000));
    EXPECT_EQ(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    for (uint32_t ref : {1u, 1u, 2u}) EXPECT_EQ(next_answer().client_ref, ref);
}

// The early answer cannot overtake the late one, so the second call returns only after both are
// delivered, 1500 ms later.
TEST_F(ModemVirtualClock, EarlyAnswerBehindALateOneStillComesBeforeTheCallReturns) {
    modem::add_fault({modem::Fault::kLate, 1500, 1});
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 1, record_gsdi), 0);
    modem::add_fault({modem::Fault::kEarly, 0, 1});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 2, record_gsdi), 0);
    EXPECT_EQ(modem::callbacks_delivered(), 2);
    EXPECT_EQ(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST_F(ModemVirtualClock, SpuriousSwitchWakesTheNextWaitWithNothingDelivered) {
    modem::add_fault({modem::Fault::kSpurious, 0, 1});
    modem::add_fault({modem::Fault::kLate, 1000, 1});
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 1, record_gsdi), 0);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    timespec deadline = start;
    // The deadline is start plus 500 ms with a carry: a tv_nsec of 700000000 becomes 200000000 and
    // the seconds go up by 1.
    deadline.tv_nsec += deadline.tv_nsec < 500000000 ? 500000000 : -500000000;
    deadline.tv_sec += deadline.tv_nsec < start.tv_nsec ? 1 : 0;
    pthread_mutex_lock(&mutex);
    // The spurious switch wakes this wait with 0 before anything is signalled or due.
    const int woken = pthread_cond_clockwait(&cond, &mutex, CLOCK_MONOTONIC, &deadline);
    const int timed_out = pthread_cond_clockwait(&cond, &mutex, CLOCK_MONOTONIC, &deadline);
    pthread_mutex_unlock(&mutex);
    clock_gettime(CLOCK_MONOTONIC, &end);
    EXPECT_EQ(woken, 0);
    EXPECT_EQ(timed_out, ETIMEDOUT);  // the next wait is an ordinary one, 500 ms
    EXPECT_EQ(modem::spurious_wakeups_given(), 1);
    EXPECT_EQ(modem::callbacks_delivered(), 0);  // the answer is due at 1000 ms
    ASSERT_TRUE(modem::wait_idle(5000));
    EXPECT_TRUE(next_answer().called);
}

// The late switch holds the answer back until 1500 simulated ms have passed.
TEST_F(ModemVirtualClock, LateAnswerComesAtItsSimulatedTime) {
    modem::add_fault({modem::Fault::kLate, 1500, 1});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(gsdi_usim_authentication(rand_.data(), 16, nullptr, 0, 0, 0, 1, record_gsdi), 0);
    ASSERT_TRUE(modem::wait_idle(5000));
    EXPECT_EQ(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_TRUE(next_answer().called);
}

}  // namespace
