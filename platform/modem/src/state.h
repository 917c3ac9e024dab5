// The simulated modem's state, shared by its request calls, its control
// interface and its callback thread. One Sim lives as long as the process.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "modem/sim.h"
#include "sandbox/virtual_clock.h"

namespace modem::detail {

using sandbox::kNever;
using sandbox::VirtualClock;
using Lock = VirtualClock::Lock;

constexpr int64_t kMs = 1000000;

// The clock of the modem and its client: the host's, or the sandbox's
// virtual one.
std::unique_ptr<VirtualClock> make_clock(std::mutex& m, bool virtual_clock);

struct Answer {
    int64_t due_ns;
    uint64_t seq;
    std::function<void()> deliver;
};

struct Sim {
    std::mutex m;
    // Every wait of the modem and of its client: the host's clock, or the
    // virtual one (use_virtual_clock).
    std::unique_ptr<VirtualClock> clock = make_clock(m, false);
    bool virtual_clock = false;
    Card card = default_card();
    std::vector<FaultSwitch> faults;
    std::vector<Request> log;
    int latency_ms = 0;
    bool held = false;
    std::deque<Answer> queue;
    int64_t last_due_ns = 0;  // answers keep request order
    uint64_t next_seq = 1;    // of queued answers
    uint64_t delivered_seq = 0;
    bool delivering = false;
    int delivered = 0;
    std::thread::id thread_id;
    std::thread worker;     // the callback thread
    bool stopping = false;  // the callback thread is to end
    uint64_t work = 0;      // bumped whenever the queue, the hold or stopping change
    std::optional<std::vector<uint8_t>> next_response;

    int64_t now_ns(const Lock& lock) const { return clock->now(lock); }
    // The callback thread may have something new to do.
    void poke(Lock& lock) {
        ++work;
        clock->changed(lock);
    }
    void run();
};

// The modem, started (card from MODEM_CARD_FILE or SIM_*, callback thread
// running) on first use.
Sim& sim();

// The callback thread, started without the lock (a virtual clock's thread
// observer counts it) and stopped with it held (released while it ends).
void start_worker(Sim& s);
void stop_worker(Sim& s, Lock& lock);

// Consumes one use of the first switch of this kind that covers op.
std::optional<FaultSwitch> take(Sim& s, Fault fault, Op op);

bool on_callback_thread(const Sim& s);

// Queues the answer of an accepted request, with the request's timing
// faults. Returns the sequence number to wait for (Early), else 0.
uint64_t queue_answer(Sim& s, Lock& lock, Op op, const std::function<void()>& deliver);
// The Early fault: returns once answer seq is delivered (or dropped).
void wait_delivered(Sim& s, Lock& lock, uint64_t seq);

}  // namespace modem::detail
