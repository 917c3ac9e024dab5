// Time of one full EAP-AKA exchange through the real peers, from the peer's
// EAP-STARTED to its EAP-SUCCESS as the agent sees them, and the card
// library's part of it (USIMAuth on the simulated USIM, seen from the agent):
// once with eapol_test over RADIUS, once with wpa_supplicant over 802.1X
// frames (its EAP-STARTED is the authenticator's identity request arriving).
#include <benchmark/benchmark.h>

#include <string>

#include "eap_rig.h"
#include "eapol_rig.h"
#include "rig_paths.h"

namespace {

// Runs full EAP-AKA exchanges over RADIUS through run_exchange. Each iteration's time is the
// exchange time the agent measured; the card library's share and the remainder are reported as
// per-iteration averages.
void BM_EapAkaExchange(benchmark::State& state) {
    const eaprig::Paths paths = eaprig::build_paths();
    std::string error;
    const auto card = eaprig::read_card_file(paths.cards + "/usim.card", &error);
    if (!card) {
        state.SkipWithError(error.c_str());
        return;
    }
    double card_ms = 0, rest_ms = 0;
    for (auto _ : state) {
        eaprig::Exchange x;
        x.card.card = *card;
        x.gateway_sqn = card->sqn;
        const eaprig::Outcome o = eaprig::run_exchange(paths, x);
        // An exchange that failed or got no timing (exchange_us below 0) ends the whole benchmark
        // instead of recording a negative time.
        if (!o.keys_agree || o.exchange_us < 0) {
            state.SkipWithError(("exchange failed: " + o.setup_error).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(o.exchange_us) / 1e6);
        card_ms += static_cast<double>(o.card_us) / 1000.0;
        rest_ms += static_cast<double>(o.exchange_us - o.card_us) / 1000.0;
    }
    // kAvgIterations divides the summed milliseconds by the iteration count: card times of 3, 4
    // and 5 ms report 4 ms.
    state.counters["card_library_ms"] =
        benchmark::Counter(card_ms, benchmark::Counter::kAvgIterations);
    state.counters["rest_ms"] = benchmark::Counter(rest_ms, benchmark::Counter::kAvgIterations);
}
// With UseManualTime, the reported time is the SetIterationTime values rather than the wall time
// around the loop body, so building each rig is not counted.
BENCHMARK(BM_EapAkaExchange)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EapolAkaExchange(benchmark::State& state) {
    const eaprig::Paths paths = eaprig::build_paths();
    std::string error;
    static std::string why_not;
    // These are function-local statics, so the network namespace is entered once per process
    // however often the benchmark function runs, and why_not keeps the reason for later runs.
    static const bool entered = eaprig::enter_private_network(paths, &why_not);
    const auto card = eaprig::card_of_kind(paths, modem::CardKind::kUsim, &error);
    if (!entered || !card) {
        state.SkipWithError((entered ? error : why_not).c_str());
        return;
    }
    eaprig::EapolSetup setup;
    eaprig::Station s;
    s.card.card = *card;
    s.gateway_sqn = card->sqn;
    setup.stations = {s};
    double card_ms = 0, rest_ms = 0;
    for (auto _ : state) {
        // Each iteration starts a fresh rig. If it does not start or authenticate, exchange_us
        // stays -1, and the check below skips the benchmark and includes the rig's logs.
        auto rig = eaprig::EapolRig::start(paths, setup, &error);
        const bool started = rig && rig->authenticate(0, &error);
        const eaprig::Result r = started ? rig->wait(0, 30000) : eaprig::Result{};
        int64_t exchange_us = -1, card_us = -1;
        if (started) eaprig::agent_timing(rig->agent_log(0), &exchange_us, &card_us);
        if (!r.supplicant_success || !r.authenticator_success || exchange_us < 0) {
            state.SkipWithError(("exchange failed: " + error + (rig ? rig->logs() : "")).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(exchange_us) / 1e6);
        card_ms += static_cast<double>(card_us) / 1000.0;
        rest_ms += static_cast<double>(exchange_us - card_us) / 1000.0;
    }
    state.counters["card_library_ms"] =
        benchmark::Counter(card_ms, benchmark::Counter::kAvgIterations);
    state.counters["rest_ms"] = benchmark::Counter(rest_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EapolAkaExchange)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
