// The modem's callback thread and its queue of answers: every accepted
// request is answered once, later, on this thread and in request order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "requests.h"
#include "state.h"

namespace modem::detail {
namespace {

constexpr int64_t kVirtualEpochNs =
    100'000'000'000;  // what the clock reads at first, like an uptime

Sim* start() {
    auto* s = new Sim;  // lives as long as the process, and so does a callback thread
    if (const char* path = std::getenv("MODEM_CARD_FILE"); path && *path) {
        std::string error;
        const auto text = read_text(path);
        auto cf = text ? parse_card_file(*text, &error) : std::nullopt;
        if (cf) {
            s->card = cf->card;
            s->faults = cf->faults;
        } else {
            std::fprintf(stderr, "modem: %s: %s; using the default card\n", path,
                         text ? error.c_str() : "cannot read it");
        }
    } else if (const std::string text = card_text_from_environment(); !text.empty()) {
        std::string error;
        if (auto cf = parse_card_file(text, &error)) {
            s->card = cf->card;
        } else {
            std::fprintf(stderr, "modem: SIM_* variables: %s; using the default card\n",
                         error.c_str());
        }
    }
    start_worker(*s);
    return s;
}

}  // namespace

Sim& sim() {
    static Sim* s = start();
    return *s;
}

std::unique_ptr<VirtualClock> make_clock(std::mutex& m, bool virtual_clock) {
    VirtualClock::Options o;
    o.mode = virtual_clock ? VirtualClock::Mode::kVirtual : VirtualClock::Mode::kReal;
    o.epoch_ns = kVirtualEpochNs;
    o.name = "modem";
    return std::make_unique<VirtualClock>(m, std::move(o));
}

// The callback thread: delivers each answer when it is due, waiting on the
// clock for the first one or for news.
void Sim::run() {
    Lock lock(m);
    while (!stopping) {
        const bool ready = !queue.empty() && !held;
        if (ready && queue.front().due_ns <= now_ns(lock)) {
            Answer a = std::move(queue.front());
            queue.pop_front();
            delivering = true;
            lock.unlock();
            a.deliver();
            a.deliver = nullptr;  // the record goes before the next answer
            lock.lock();
            delivering = false;
            delivered_seq = a.seq;
            ++delivered;
            clock->changed(lock);
            continue;
        }
        const uint64_t seen = work;
        clock->wait(
            lock, [&] { return work != seen; }, ready ? queue.front().due_ns : kNever);
    }
}

void start_worker(Sim& s) {
    std::thread t(&Sim::run, &s);
    Lock lock(s.m);
    s.thread_id = t.get_id();
    s.worker = std::move(t);
}

void stop_worker(Sim& s, Lock& lock) {
    s.stopping = true;
    s.poke(lock);
    std::thread t = std::move(s.worker);
    lock.unlock();
    t.join();
    lock.lock();
    s.stopping = false;
}

std::optional<FaultSwitch> take(Sim& s, Fault fault, Op op) {
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->fault != fault || (it->op != Op::kAny && it->op != op)) continue;
        FaultSwitch f = *it;
        if (it->times > 0 && --it->times == 0) s.faults.erase(it);
        return f;
    }
    return std::nullopt;
}

bool on_callback_thread(const Sim& s) {
    return std::this_thread::get_id() == s.thread_id;
}

uint64_t queue_answer(Sim& s, Lock& lock, Op op, const std::function<void()>& deliver) {
    if (take(s, Fault::kNever, op)) return 0;
    int64_t delay = s.latency_ms;
    if (auto late = take(s, Fault::kLate, op)) delay = std::max(late->value, 0);
    const auto twice = take(s, Fault::kTwice, op);
    const bool early = take(s, Fault::kEarly, op).has_value();
    if (take(s, Fault::kSpurious, op)) s.clock->add_spurious_wakeups(lock, 1);
    const int64_t due = std::max(s.now_ns(lock) + delay * kMs, s.last_due_ns);
    s.last_due_ns = due;
    uint64_t seq = s.next_seq++;
    s.queue.push_back({due, seq, deliver});
    if (twice) {
        // The repeat keeps the queue's order: answers queued after it wait.
        const int64_t again = due + std::max(twice->value, 0) * kMs;
        s.last_due_ns = again;
        const Answer repeat{again, s.next_seq++, deliver};
        s.queue.insert(
            std::upper_bound(s.queue.begin(), s.queue.end(), repeat,
                             [](const Answer& a, const Answer& b) { return a.due_ns < b.due_ns; }),
            repeat);
    }
    s.poke(lock);
    return early ? seq : 0;
}

// The Early fault: the request call returns only once its answer is in. On
// the virtual clock this thread waits meanwhile, so time moves on to it (and
// to the answers queued before it).
void wait_delivered(Sim& s, Lock& lock, uint64_t seq) {
    if (seq == 0) return;
    // An empty queue ends the wait only once nothing is being delivered: a
    // reset drops the answer, but one taken off the queue is still on its way.
    s.clock->wait(
        lock, [&] { return s.delivered_seq >= seq || (s.queue.empty() && !s.delivering); }, kNever);
}

}  // namespace modem::detail
