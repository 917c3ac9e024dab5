// 100,000 calls against a modem that answers late, never, twice or early,
// refuses, rejects or garbles, on the virtual clock and under
// LeakSanitizer: a call's result is its own or a failure; a failure hands
// out nothing; nothing the library allocates (the confirmation copies, the
// IMSI work buffer) outlives its callback.
//
// Every request carries the same client reference, so one answer can be
// taken for another's only where the library cannot tell them apart: an
// answer still owed to an earlier call of the same kind (one that came after
// its call gave up, or that the call did not get because it took another's)
// coming into a later call's wait. Such a result must be exactly that
// earlier call's; it is counted apart. Repeats of an answer (`twice`) and
// answers for nobody are never taken.
#include <android/log.h>
#include <malloc.h>

#include <cstring>
#include <random>

#include "fixture.h"
#include "milenage/hex.h"
#include "milenage/milenage.h"

namespace subscred_test {
namespace {

using modem::CardKind;
using modem::Fault;
using modem::FaultSwitch;
using modem::Op;

// 100,000 on the host; the emulated ARM build runs a tenth of them.
#ifndef SUBSCRED_LONG_RUN_CALLS
#define SUBSCRED_LONG_RUN_CALLS 100000
#endif
constexpr int kCalls = SUBSCRED_LONG_RUN_CALLS;

// Bytes the program holds on the heap: the sanitizer's count where its
// allocator runs (g++ ships no header for it), else the C library's.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
size_t heap_in_use() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

enum class Call { kGsm, kAka, kImsi };

// What a fault lets the call return: its own answer, a failure, or either
// (an answer that may come before or after the time-out).
enum class Want { kSuccess, kFailure, kSuccessWithoutKc };

struct Plan {
    std::vector<FaultSwitch> faults;
    Want want;
};

int pick(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A value that is not `avoid`, from lo..hi.
int other_than(std::mt19937& rng, int avoid, int lo, int hi) {
    int v = pick(rng, lo, hi - 1);
    return v >= avoid ? v + 1 : v;
}

Plan plan_for(Call call, std::mt19937& rng) {
    const Op op = call == Call::kImsi ? Op::kReadTransparent : Op::kUsimAuthentication;
    auto one = [op](Fault f, int value = 0) { return FaultSwitch{f, value, 1, op}; };
    switch (pick(rng, 0, 9)) {
        case 0:
        case 1:
        case 2:
            return {{}, Want::kSuccess};
        case 3:  // late, well before or well after the 1000 ms time-out
            return pick(rng, 0, 1)
                       ? Plan{{one(Fault::kLate, pick(rng, 1, 900))}, Want::kSuccess}
                       : Plan{{one(Fault::kLate, pick(rng, 1100, 1500))}, Want::kFailure};
        case 4:
            return {{one(Fault::kNever)}, Want::kFailure};
        case 5:
            return {{one(Fault::kTwice, pick(rng, 0, 900))}, Want::kSuccess};
        case 6:
            return {{one(Fault::kEarly)}, Want::kSuccess};
        case 7:
            return {{one(Fault::kRefuse, pick(rng, 1, 9))}, Want::kFailure};
        case 8:
            return call == Call::kImsi ? Plan{{one(Fault::kFail, pick(rng, 1, 9))}, Want::kFailure}
                                       : Plan{{one(Fault::kReject)}, Want::kFailure};
        default:
            break;
    }
    // Malformed.
    switch (call) {
        case Call::kGsm: {
            const FaultSwitch rows[] = {one(Fault::kSresLength, other_than(rng, 4, 0, 255)),
                                        one(Fault::kKcLength, other_than(rng, 8, 0, 255)),
                                        one(Fault::kMissingKc), one(Fault::kNullRecord)};
            return {{rows[pick(rng, 0, 3)]}, Want::kFailure};
        }
        case Call::kAka: {
            const FaultSwitch rows[] = {one(Fault::kResLength, other_than(rng, 8, 0, 255)),
                                        one(Fault::kCkLength, other_than(rng, 16, 0, 255)),
                                        one(Fault::kIkLength, other_than(rng, 16, 0, 255)),
                                        one(Fault::kUnknownTag, pick(rng, 0, 0xDA)),
                                        one(Fault::kNullRecord),
                                        one(Fault::kKcLength, other_than(rng, 8, 0, 255)),
                                        one(Fault::kMissingKc)};
            const int row = pick(rng, 0, 6);
            return {{rows[row]}, row >= 5 ? Want::kSuccessWithoutKc : Want::kFailure};
        }
        case Call::kImsi: {
            const int lengths[] = {0, 1, 2, 3, 9, 200};
            const int data[] = {-1, 0, 5, 300};
            const int types[] = {2, 7, 24};
            const FaultSwitch rows[] = {one(Fault::kFileLength, lengths[pick(rng, 0, 5)]),
                                        one(Fault::kDataLength, data[pick(rng, 0, 3)]),
                                        one(Fault::kCnfType, types[pick(rng, 0, 2)]),
                                        one(Fault::kNullData), one(Fault::kNullRecord)};
            return {{rows[pick(rng, 0, 4)]}, Want::kFailure};
        }
    }
    return {{}, Want::kSuccess};
}

struct Tally {
    int success = 0, failure = 0, crossed = 0;
};

// A call whose own answer may still come, into a later call's wait.
struct Owed {
    Call call;
    std::array<uint8_t, 16> rand;
};

class LongRun : public Subscred {
protected:
    void SetUp() override {
        // The library writes dozens of lines a call; nobody reads them here.
        __android_log_set_logger([](const struct __android_logger_data*, const char*) {});
    }
    void TearDown() override { __android_log_set_logger(__android_log_stderr_logger); }
};

TEST_F(LongRun, EveryCallGetsItsOwnAnswerOrFailsCleanlyAndNothingGrows) {
    if (!modem::using_virtual_clock()) GTEST_SKIP() << "needs the virtual clock";
    start(card_of(kTestSets[0], CardKind::kUsim));
    const auto card = modem::card();
    const auto sub = milenage::make_subscriber(card.k.data(), card.opc.data());
    std::mt19937 rng(20261209);
    const std::string zeros16(32, '0'), zeros8(16, '0');
    Tally tally[3];
    size_t heap_at_start = 0;
    std::vector<Owed> owed;  // since every answer was last in
    // The earlier call of this kind whose answer this RAND's values are.
    auto owed_with = [&owed](Call call, auto&& same) {
        for (const Owed& o : owed)
            if (o.call == call && same(o.rand)) return true;
        return false;
    };

    for (int i = 0; i < kCalls; ++i) {
        if (i % 1000 == 0) {
            // The modem's record of requests is the test's, not the
            // library's: emptied, with every answer in and the card kept.
            ASSERT_TRUE(modem::wait_idle(5000));
            modem::reset(modem::card());
            if (i == 1000) heap_at_start = heap_in_use();
        }
        const auto call = static_cast<Call>(pick(rng, 0, 2));
        // Half the calls start with every earlier answer in: those must
        // then get exactly what their fault allows.
        const bool idle = pick(rng, 0, 1) == 1;
        if (idle) {
            ASSERT_TRUE(modem::wait_idle(5000));
            owed.clear();
        }
        const Plan plan = plan_for(call, rng);
        for (const auto& f : plan.faults) modem::add_fault(f);
        std::array<uint8_t, 16> rand{};
        for (auto& b : rand) b = static_cast<uint8_t>(rng());
        const std::string what = "call " + std::to_string(i);

        bool ok = false;
        bool own = true;  // the result, if a success, is this call's
        switch (call) {
            case Call::kGsm: {
                const SimResult r = sim_auth(rand);
                ok = r.rc == 0;
                if (ok) {
                    const auto [sres, kc] = gsm_values(rand);
                    own = r.sres == sres && r.kc == kc;
                    if (!own) {
                        ASSERT_FALSE(idle) << what;
                        ASSERT_TRUE(owed_with(Call::kGsm, [&](const auto& earlier) {
                            return gsm_values(earlier) == std::pair{r.sres, r.kc};
                        })) << what;
                    }
                } else if (r.rc == -1 && r.sres != fill_hex(4)) {
                    ASSERT_EQ(r.sres, "00000000") << what;
                    ASSERT_EQ(r.kc, zeros8) << what;
                }
                break;
            }
            case Call::kAka: {
                const auto autn = milenage::make_autn(
                    sub, rand, milenage::sqn_from_value(modem::card().sqn + 32), card.amf);
                const AkaResult r = usim_auth(rand, autn);
                ok = r.rc == 0;
                if (ok) {
                    auto is_of = [&r](const milenage::Vector& v) {
                        return r.res == hex(v.res.data(), v.res.size()) &&
                               r.ck == hex(v.ck.data(), 16) && r.ik == hex(v.ik.data(), 16) &&
                               (!r.kc_valid || r.kc == milenage::to_hex(milenage::c3(v.ck, v.ik)));
                    };
                    const auto v = milenage::f2345(sub, rand);
                    own = is_of(v);
                    if (!own) {
                        ASSERT_FALSE(idle) << what;
                        ASSERT_TRUE(owed_with(Call::kAka, [&](const auto& earlier) {
                            return is_of(milenage::f2345(sub, earlier));
                        })) << what;
                    }
                    if (!r.kc_valid) {
                        ASSERT_EQ(r.kc, zeros8) << what;
                        if (idle) {
                            ASSERT_EQ(plan.want, Want::kSuccessWithoutKc) << what;
                        }
                    }
                } else if (r.rc == -1 || r.rc == -2) {
                    ASSERT_EQ(r.ck, zeros16) << what;
                    ASSERT_EQ(r.ik, zeros16) << what;
                    ASSERT_EQ(r.kc, zeros8) << what;
                    ASSERT_EQ(r.kc_valid, 0) << what;
                }
                break;
            }
            case Call::kImsi: {
                const ImsiResult r = get_imsi();
                ok = r.rc == 0;
                if (ok) {
                    ASSERT_EQ(r.imsi, card.imsi) << what;
                } else {
                    ASSERT_TRUE(r.imsi_len == 0 || r.imsi_len == -7) << what << " " << r.imsi_len;
                }
                break;
            }
        }
        if (idle) {
            ASSERT_EQ(ok, plan.want != Want::kFailure) << what;
        }
        // This call's answer is still owed when it comes after the call gave
        // up, or when the call took an earlier one's.
        const bool late = !plan.faults.empty() && plan.faults[0].fault == Fault::kLate &&
                          plan.faults[0].value > 1000;
        if (late || (ok && !own)) owed.push_back({call, rand});
        Tally& t = tally[static_cast<int>(call)];
        ++(ok ? t.success : t.failure);
        if (ok && !own) ++t.crossed;
    }
    ASSERT_TRUE(modem::wait_idle(5000));
    // Nothing the calls allocated stays: the heap is where it was after the
    // first thousand calls (give or take the modem's own bookkeeping).
    const size_t heap_at_end = heap_in_use();
    EXPECT_LT(heap_at_end, heap_at_start + 64 * 1024)
        << heap_at_start << " bytes after 1000 calls, " << heap_at_end << " at the end";
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(tally[c].success, kCalls / 3 / 4) << c;
        EXPECT_GT(tally[c].failure, kCalls / 3 / 8) << c;
        RecordProperty("successes_" + std::to_string(c), tally[c].success);
        RecordProperty("failures_" + std::to_string(c), tally[c].failure);
        RecordProperty("crossed_" + std::to_string(c), tally[c].crossed);
    }
    std::printf("heap after 1000 calls %zu bytes, at the end %zu bytes\n", heap_at_start,
                heap_at_end);
    std::printf("successes/failures: GSM %d/%d, AKA %d/%d, IMSI %d/%d\n", tally[0].success,
                tally[0].failure, tally[1].success, tally[1].failure, tally[2].success,
                tally[2].failure);
    std::printf("late answers taken by the next call of their kind: GSM %d, AKA %d\n",
                tally[0].crossed, tally[1].crossed);
}

}  // namespace
}  // namespace subscred_test
