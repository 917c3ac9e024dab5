// libsubscred: time from request to result with a card that answers at once,
// and how far past its deadline a time-out returns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "milenage/milenage.h"
#include "modem/sim.h"
#include "subscred/subscred.h"

namespace {

// Test set 1's RAND; the default card holds test set 1's K and OPc.
const uint8_t kRand[16] = {0x23, 0x55, 0x3c, 0xbe, 0x96, 0x37, 0xa8, 0x9d,
                           0x21, 0x8a, 0xe6, 0x4d, 0xae, 0x47, 0xbf, 0x35};

void use_card(modem::CardKind kind) {
    static bool started = false;
    modem::Card card = modem::default_card();
    card.kind = kind;
    modem::reset(card);
    if (!started) {
        // The library logs every call; here to nowhere, as fast as it goes.
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
        started = true;
    }
    UwCard_init();
    modem::wait_idle(5000);
}

void BM_SimAuthGsmSim(benchmark::State& state) {
    use_card(modem::CardKind::kGsmSim);
    uint8_t sres[4], kc[8];
    for (auto _ : state) {
        if (SIMAuth(kRand, kc, sres) != 0) state.SkipWithError("SIMAuth failed");
        benchmark::DoNotOptimize(sres);
    }
}
BENCHMARK(BM_SimAuthGsmSim)->UseRealTime();

void BM_UsimAuthWithKc(benchmark::State& state) {
    use_card(modem::CardKind::kUsim);
    const auto card = modem::card();
    const auto s = milenage::make_subscriber(card.k.data(), card.opc.data());
    milenage::Block rand;
    std::memcpy(rand.data(), kRand, 16);
    uint8_t ik[16], ck[16], res[16], auts[14], kc[8], kc_valid = 0;
    uint16_t res_len = 0;
    uint64_t sqn = card.sqn;
    for (auto _ : state) {
        state.PauseTiming();  // the network's side: a fresh AUTN
        const auto autn = milenage::make_autn(s, rand, milenage::sqn_from_value(++sqn), card.amf);
        state.ResumeTiming();
        if (USIMAuth(kRand, autn.data(), ik, ck, res, auts, kc, &res_len, &kc_valid) != 0)
            state.SkipWithError("USIMAuth failed");
        benchmark::DoNotOptimize(res);
    }
}
BENCHMARK(BM_UsimAuthWithKc)->UseRealTime();

void BM_GetImsi(benchmark::State& state) {
    use_card(modem::CardKind::kUsim);
    char imsi[20];
    int32_t len = 0;
    for (auto _ : state) {
        if (eap_get_imsi(imsi, &len) != 0) state.SkipWithError("eap_get_imsi failed");
        benchmark::DoNotOptimize(imsi);
    }
}
BENCHMARK(BM_GetImsi)->UseRealTime();

// What the card itself computes for one GSM run: subtract it from
// BM_SimAuthGsmSim for the library's and the hand-over's share.
void BM_CardGsmDerivation(benchmark::State& state) {
    const auto card = modem::default_card();
    milenage::Block rand;
    std::memcpy(rand.data(), kRand, 16);
    for (auto _ : state) {
        const auto s = milenage::make_subscriber(card.k.data(), card.opc.data());
        const auto v = milenage::f2345(s, rand);
        benchmark::DoNotOptimize(milenage::c2(v.res.data(), 8));
        benchmark::DoNotOptimize(milenage::c3(v.ck, v.ik));
    }
}
BENCHMARK(BM_CardGsmDerivation);

// A request that is never answered: the time counted is how far past the
// 1000 ms deadline the call returns.
void BM_TimeOutOvershoot(benchmark::State& state) {
    use_card(modem::CardKind::kUsim);
    uint8_t sres[4], kc[8];
    for (auto _ : state) {
        modem::add_fault({modem::Fault::kNever, 0, 1});
        const auto t0 = std::chrono::steady_clock::now();
        if (SIMAuth(kRand, kc, sres) != -1) state.SkipWithError("no time-out");
        const auto waited = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(
            std::chrono::duration<double>(waited - std::chrono::milliseconds(1000)).count());
    }
}
BENCHMARK(BM_TimeOutOvershoot)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
