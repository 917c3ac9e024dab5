// The modem's control interface (modem/sim.h): the card, the switches, the
// record, the clock, for tests, tools and the demo.
#include <algorithm>
#include <functional>

#include "state.h"

namespace modem {

using detail::kNever;
using detail::Lock;
using detail::sim;

void reset(const Card& card) {
    auto& s = sim();
    Lock lock(s.m);
    s.clock->wait(
        lock, [&] { return !s.delivering; }, kNever);
    s.queue.clear();
    s.card = card;
    s.faults.clear();
    s.log.clear();
    s.latency_ms = 0;
    s.held = false;
    s.last_due_ns = 0;
    s.delivered = 0;
    s.next_response.reset();
    s.clock->clear_spurious_wakeups(lock);
    s.poke(lock);
}

Card card() {
    auto& s = sim();
    Lock lock(s.m);
    return s.card;
}

void add_fault(const FaultSwitch& f) {
    auto& s = sim();
    Lock lock(s.m);
    s.faults.push_back(f);
}

void clear_faults() {
    auto& s = sim();
    Lock lock(s.m);
    s.faults.clear();
}

void set_latency_ms(int ms) {
    auto& s = sim();
    Lock lock(s.m);
    s.latency_ms = ms < 0 ? 0 : ms;
}

void set_next_response(const std::vector<uint8_t>& bytes) {
    auto& s = sim();
    Lock lock(s.m);
    s.next_response = bytes;
}

void hold(bool on) {
    auto& s = sim();
    Lock lock(s.m);
    s.held = on;
    s.poke(lock);
}

std::vector<Request> requests() {
    auto& s = sim();
    Lock lock(s.m);
    return s.log;
}

int spurious_wakeups_given() {
    auto& s = sim();
    Lock lock(s.m);
    return s.clock->spurious_wakeups_given(lock);
}

int probe(Op service) {
    auto& s = sim();
    Lock lock(s.m);
    return detail::take(s, Fault::kProbeFails, service) ? 0 : 1;
}

int callbacks_delivered() {
    auto& s = sim();
    Lock lock(s.m);
    return s.delivered;
}

namespace {

// Waits up to timeout_ms on the modem's clock for done(); true when it holds.
bool wait_until(detail::Sim& s, Lock& lock, const std::function<bool()>& done, int timeout_ms) {
    const int64_t deadline = s.now_ns(lock) + int64_t{timeout_ms} * detail::kMs;
    return s.clock->wait(lock, done, deadline) == sandbox::VirtualClock::WaitEnd::kReady;
}

}  // namespace

bool wait_idle(int timeout_ms) {
    auto& s = sim();
    Lock lock(s.m);
    auto idle = [&] { return s.queue.empty() && !s.delivering; };
    if (s.virtual_clock) {
        // This thread waits, so time moves on to each queued answer in turn.
        s.clock->wait(
            lock, [&] { return idle() || s.held; }, kNever);
        return idle();
    }
    return wait_until(s, lock, idle, timeout_ms);
}

bool wait_for_request(Op op, int timeout_ms) {
    auto& s = sim();
    Lock lock(s.m);
    auto seen = [&] {
        return std::any_of(s.log.begin(), s.log.end(),
                           [op](const Request& r) { return r.op == op; });
    };
    return wait_until(s, lock, seen, timeout_ms);
}

bool using_virtual_clock() {
    auto& s = sim();
    Lock lock(s.m);
    return s.virtual_clock;
}

void use_virtual_clock(bool on) {
    auto& s = sim();
    Lock lock(s.m);
    if (s.virtual_clock == on) return;
    // The callback thread ends on the old clock and starts again on the new
    // one, whose thread observer then counts it.
    detail::stop_worker(s, lock);
    s.queue.clear();
    s.last_due_ns = 0;
    s.virtual_clock = on;
    s.clock->remove();
    s.clock = detail::make_clock(s.m, on);
    s.clock->install();
    lock.unlock();
    detail::start_worker(s);
}

}  // namespace modem
