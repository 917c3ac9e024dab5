// Time of one full EAP-AKA exchange through the real peers, from the peer's
// EAP-STARTED to its EAP-SUCCESS as the agent sees them, and the card
// library's part of it (USIMAuth on the simulated USIM, seen from the agent).
#include <benchmark/benchmark.h>

#include <string>

#include "eap_rig.h"
#include "rig_paths.h"

namespace {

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
        if (!o.keys_agree || o.exchange_us < 0) {
            state.SkipWithError(("exchange failed: " + o.setup_error).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(o.exchange_us) / 1e6);
        card_ms += static_cast<double>(o.card_us) / 1000.0;
        rest_ms += static_cast<double>(o.exchange_us - o.card_us) / 1000.0;
    }
    state.counters["card_library_ms"] =
        benchmark::Counter(card_ms, benchmark::Counter::kAvgIterations);
    state.counters["rest_ms"] = benchmark::Counter(rest_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EapAkaExchange)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
