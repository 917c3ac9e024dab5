// The simulated modem: the slot's card, the fault switches, the record of
// requests, and the callback thread that delivers every answer.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sandbox/condwait.h"
#include "sandbox/sandbox.h"

#include "card.h"
#include "milenage/milenage.h"
#include "modem/sim.h"
#include "requests.h"

namespace modem {
namespace detail {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kVirtualEpochNs =
    100'000'000'000;  // what the clock reads at first, like an uptime

int64_t real_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Answer {
    int64_t due_ns;
    uint64_t seq;
    std::function<void()> deliver;
};

// A thread of the program in a condition wait on the virtual clock.
struct Waiter {
    pthread_cond_t* cond;
    pthread_mutex_t* mutex;
    int64_t deadline_ns;
    bool idle = true;        // waiting, with nothing delivered since it began
    bool timed_out = false;  // the clock reached its deadline
};

struct Sim {
    std::mutex m;
    std::condition_variable cv;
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
    std::optional<std::vector<uint8_t>> next_response;
    int spurious_pending = 0;  // wake-ups owed to the client's next waits
    int spurious_given = 0;

    // Virtual clock: time moves only while the program's one client thread
    // waits in a condition wait (or sleeps), straight to the next answer or
    // to the wait's deadline, whichever comes first.
    bool virtual_clock = false;
    std::atomic<int64_t> virtual_now_ns{kVirtualEpochNs};
    Waiter* waiter = nullptr;
    bool draining = false;  // wait_idle: deliver everything queued

    int64_t now_ns() const { return virtual_clock ? virtual_now_ns.load() : real_now_ns(); }
    void run();
    // Wakes the registered waiter (lock held; released around the wake-up).
    void poke_waiter(std::unique_lock<std::mutex>& lock);
};

void Sim::poke_waiter(std::unique_lock<std::mutex>& lock) {
    if (waiter == nullptr) return;
    waiter->idle = false;
    // The condition and mutex are the program's and outlive the waiter.
    pthread_cond_t* cond = waiter->cond;
    pthread_mutex_t* mutex = waiter->mutex;
    lock.unlock();
    pthread_mutex_lock(mutex);
    pthread_cond_broadcast(cond);
    pthread_mutex_unlock(mutex);
    lock.lock();
}

void Sim::run() {
    std::unique_lock lock(m);
    thread_id = std::this_thread::get_id();
    cv.notify_all();
    for (;;) {
        const bool ready = !queue.empty() && !held;
        if (ready && queue.front().due_ns <= now_ns()) {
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
            cv.notify_all();
            // Whatever the callback did, the waiter looks again.
            if (virtual_clock) poke_waiter(lock);
            continue;
        }
        if (virtual_clock) {
            if (waiter && waiter->idle && !held) {  // held answers hold time still
                int64_t target = waiter->deadline_ns;
                if (ready) target = std::min(target, queue.front().due_ns);
                if (target > virtual_now_ns) virtual_now_ns = target;
                if (waiter->deadline_ns <= virtual_now_ns) {
                    waiter->timed_out = true;
                    poke_waiter(lock);
                }
                continue;
            }
            if (draining && ready && waiter == nullptr) {
                virtual_now_ns = std::max<int64_t>(virtual_now_ns, queue.front().due_ns);
                continue;
            }
            cv.wait(lock);
            continue;
        }
        if (!ready) {
            cv.wait(lock);
            continue;
        }
        cv.wait_for(lock, std::chrono::nanoseconds(queue.front().due_ns - now_ns()));
    }
}

Sim* start() {
    auto* s = new Sim;  // lives as long as the process; its thread never ends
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
    std::thread(&Sim::run, s).detach();
    std::unique_lock lock(s->m);
    s->cv.wait(lock, [s] { return s->thread_id != std::thread::id(); });
    return s;
}

Sim& sim() {
    static Sim* s = start();
    return *s;
}

using Lock = std::unique_lock<std::mutex>;

// Consumes one use of the first switch of this kind that covers op.
std::optional<FaultSwitch> take(Sim& s, Fault fault, Op op) {
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->fault != fault || (it->op != Op::Any && it->op != op)) continue;
        FaultSwitch f = *it;
        if (it->times > 0 && --it->times == 0) s.faults.erase(it);
        return f;
    }
    return std::nullopt;
}

bool on_callback_thread(const Sim& s) {
    return std::this_thread::get_id() == s.thread_id;
}

// Queues the answer of an accepted request, with the request's timing
// faults. Returns the sequence number to wait for (Early), else 0.
uint64_t queue_answer(Sim& s, Op op, const std::function<void()>& deliver) {
    if (take(s, Fault::Never, op)) return 0;
    int64_t delay = s.latency_ms;
    if (auto late = take(s, Fault::Late, op)) delay = std::max(late->value, 0);
    const auto twice = take(s, Fault::Twice, op);
    const bool early = take(s, Fault::Early, op).has_value();
    if (take(s, Fault::Spurious, op)) ++s.spurious_pending;
    const int64_t due = std::max(s.now_ns() + delay * kMs, s.last_due_ns);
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
    s.cv.notify_all();
    return early ? seq : 0;
}

// The Early fault: the request call returns only once its answer is in. On
// the virtual clock nobody waits meanwhile, so time moves on to it (and to
// the answers queued before it) as it does for wait_idle.
void wait_delivered(Sim& s, Lock& lock, uint64_t seq) {
    if (seq == 0) return;
    const bool draining = s.draining;
    s.draining = true;
    s.cv.notify_all();
    // An empty queue ends the wait only once nothing is being delivered: a
    // reset drops the answer, but one taken off the queue is still on its way.
    s.cv.wait(lock, [&] { return s.delivered_seq >= seq || (s.queue.empty() && !s.delivering); });
    s.draining = draining;
}

// Applies the response-shaping switches to a GSDI answer.
void shape(Sim& s, Op op, CardAnswer& a) {
    if (s.next_response) {
        a.response = *s.next_response;
        s.next_response.reset();
        if (a.status != GSDI_SUCCESS) a.status = GSDI_SUCCESS;
    }
    if (take(s, Fault::Reject, op)) a.status = GSDI_AUTH_REJECT;
    if (auto f = take(s, Fault::Fail, op)) a.status = f->value ? f->value : GSDI_ERROR;
    auto& r = a.response;
    if (op == Op::GsmAlgorithm || r.empty()) return;
    if (op == Op::UsimAuthentication && (r[0] == 0xDB || r[0] == 0xDC)) {
        const uint8_t tag = r[0];
        if (auto f = take(s, Fault::UnknownTag, op)) r[0] = static_cast<uint8_t>(f->value);
        if (tag == 0xDC) {
            if (auto f = take(s, Fault::AutsLength, op)) r[1] = static_cast<uint8_t>(f->value);
            return;
        }
        // DB: RES, CK, IK and maybe Kc, each length-prefixed from byte 1.
        size_t at = 1;
        const Fault order[] = {Fault::ResLength, Fault::CkLength, Fault::IkLength, Fault::KcLength};
        for (Fault field : order) {
            if (at >= r.size()) break;
            const size_t len = r[at];
            if (field == Fault::KcLength && take(s, Fault::MissingKc, op)) {
                r.resize(at);
                break;
            }
            if (auto f = take(s, field, op)) r[at] = static_cast<uint8_t>(f->value);
            at += 1 + len;
        }
        return;
    }
    // GSM context: 04 SRES 08 Kc.
    if (auto f = take(s, Fault::SresLength, op)) r[0] = static_cast<uint8_t>(f->value);
    if (take(s, Fault::MissingKc, op)) {
        r.resize(5);
    } else if (auto f = take(s, Fault::KcLength, op); f && r.size() > 5) {
        r[5] = static_cast<uint8_t>(f->value);
    }
}

// Queues a GSDI confirmation carrying the answer; optionally writes SRES
// and Kc into the buffers the requester handed over, as the modem does
// just before it confirms.
uint64_t queue_gsdi(Sim& s, Op op, uint32_t message_id, uint32_t client_ref, gsdi_async_cb cb,
                    const CardAnswer& a, uint8_t* sres_out = nullptr, uint8_t* kc_out = nullptr) {
    auto cnf = std::make_shared<gsdi_cnf_type>();
    std::memset(cnf.get(), 0, sizeof *cnf);
    cnf->message_id = message_id;
    cnf->client_ref = client_ref;
    if (auto f = take(s, Fault::ClientRef, op)) cnf->client_ref = static_cast<uint32_t>(f->value);
    cnf->status = a.status;
    cnf->slot = 1;
    if (!a.response.empty())
        std::memcpy(cnf->data, a.response.data(), std::min(a.response.size(), sizeof cnf->data));
    const bool null_record = take(s, Fault::NullRecord, op).has_value();
    return queue_answer(s, op, [cnf, cb, null_record, sres_out, kc_out] {
        if (sres_out && kc_out && cnf->status == GSDI_SUCCESS) {
            std::memcpy(sres_out, cnf->data, 4);
            std::memcpy(kc_out, cnf->data + 4, 8);
        }
        cb(null_record ? nullptr : cnf.get());
    });
}

}  // namespace

int get_card_mode(int32_t* card_mode) {
    Sim& s = sim();
    Lock lock(s.m);
    if (!s.card.ready || card_mode == nullptr) return GSDI_ERROR;
    *card_mode = s.card.reported_mode            ? s.card.reported_mode
                 : s.card.kind == CardKind::Usim ? GSDI_CARD_USIM
                                                 : GSDI_CARD_GSM;
    return GSDI_SUCCESS;
}

int run_gsm_algorithm(const uint8_t* rand, uint8_t* sres, uint8_t* kc, uint32_t client_ref,
                      gsdi_async_cb cb) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::GsmAlgorithm};
    if (rand) std::memcpy(r.rand.data(), rand, 16);
    r.rand_len = 16;
    r.client_ref = client_ref;
    r.sres_buffer = sres;
    r.kc_buffer = kc;
    r.from_callback_thread = on_callback_thread(s);
    s.log.push_back(r);
    s.cv.notify_all();
    if (auto f = take(s, Fault::Refuse, Op::GsmAlgorithm)) return f->value ? f->value : GSDI_ERROR;
    if (!rand || !sres || !kc || !cb || !s.card.ready) return GSDI_ERROR;
    CardAnswer a = s.card.kind == CardKind::GsmSim ? detail::run_gsm_algorithm(s.card, rand)
                                                   : CardAnswer{GSDI_ERROR, {}};
    shape(s, Op::GsmAlgorithm, a);
    const uint64_t seq =
        queue_gsdi(s, Op::GsmAlgorithm, GSDI_RUN_GSM_ALGORITHM_CNF, client_ref, cb, a, sres, kc);
    wait_delivered(s, lock, seq);
    return GSDI_SUCCESS;
}

int usim_authentication(const uint8_t* rand, int32_t rand_len, const uint8_t* autn,
                        int32_t autn_len, int32_t context, uint32_t client_ref, gsdi_async_cb cb) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::UsimAuthentication};
    if (rand && rand_len == 16) std::memcpy(r.rand.data(), rand, 16);
    if (autn && autn_len == 16) std::memcpy(r.autn.data(), autn, 16);
    r.rand_len = rand_len;
    r.autn_len = autn_len;
    r.context = context;
    r.client_ref = client_ref;
    r.from_callback_thread = on_callback_thread(s);
    s.log.push_back(r);
    s.cv.notify_all();
    if (auto f = take(s, Fault::Refuse, Op::UsimAuthentication))
        return f->value ? f->value : GSDI_ERROR;
    if (!rand || rand_len != 16 || !cb || !s.card.ready) return GSDI_ERROR;
    CardAnswer a{GSDI_ERROR, {}};
    if (s.card.kind == CardKind::Usim) {
        if (context == GSDI_AUTH_CONTEXT_3G && autn && autn_len == 16)
            a = authenticate_3g(s.card, rand, autn);
        else if (context == GSDI_AUTH_CONTEXT_GSM)
            a = authenticate_gsm(s.card, rand);
    }
    shape(s, Op::UsimAuthentication, a);
    const uint64_t seq =
        queue_gsdi(s, Op::UsimAuthentication, GSDI_USIM_AUTHENTICATION_CNF, client_ref, cb, a);
    wait_delivered(s, lock, seq);
    return GSDI_SUCCESS;
}

int sim_read(int32_t file, uint8_t* data, int32_t data_len, gsdi_async_cb cb) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::SimRead};
    r.file = file;
    r.from_callback_thread = on_callback_thread(s);
    s.log.push_back(r);
    s.cv.notify_all();
    if (auto f = take(s, Fault::Refuse, Op::SimRead)) return f->value ? f->value : GSDI_ERROR;
    if (cb != nullptr || file != GSDI_USIM_SERVICE_TABLE || s.card.kind != CardKind::Usim ||
        data == nullptr || data_len < 0 || data_len > 4)
        return GSDI_ERROR;
    const auto table = service_table(s.card);
    std::memcpy(data, table.data(), static_cast<size_t>(data_len));
    return GSDI_SUCCESS;
}

int client_id_reg(mmgsdi_callback_type cb, uint32_t client_ref) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::ClientReg};
    r.client_ref = client_ref;
    s.log.push_back(r);
    s.cv.notify_all();
    if (auto f = take(s, Fault::Refuse, Op::ClientReg)) return f->value ? f->value : 1;
    if (!cb) return 1;
    auto cnf = std::make_shared<mmgsdi_cnf_type>();
    std::memset(cnf.get(), 0, sizeof *cnf);
    cnf->client_id_reg_cnf.client_id = s.card.client_id;
    int32_t status = 0;
    if (auto f = take(s, Fault::Fail, Op::ClientReg)) status = f->value ? f->value : 1;
    uint32_t type = MMGSDI_CLIENT_ID_REG_CNF;
    if (auto f = take(s, Fault::CnfType, Op::ClientReg)) type = static_cast<uint32_t>(f->value);
    const bool null_record = take(s, Fault::NullRecord, Op::ClientReg).has_value();
    wait_delivered(s, lock, queue_answer(s, Op::ClientReg, [cnf, cb, status, type, null_record] {
                       cb(status, type, null_record ? nullptr : cnf.get());
                   }));
    return 0;
}

int read_transparent(uint64_t client_id, int32_t slot, int32_t file, mmgsdi_callback_type cb,
                     uint32_t client_ref) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::ReadTransparent};
    r.client_id = client_id;
    r.slot = slot;
    r.file = file;
    r.client_ref = client_ref;
    r.from_callback_thread = on_callback_thread(s);
    s.log.push_back(r);
    s.cv.notify_all();
    if (auto f = take(s, Fault::Refuse, Op::ReadTransparent)) return f->value ? f->value : 1;
    if (!cb || !s.card.ready) return 1;
    auto cnf = std::make_shared<mmgsdi_cnf_type>();
    std::memset(cnf.get(), 0, sizeof *cnf);
    auto data = std::make_shared<std::vector<uint8_t>>();
    int32_t status = 0;
    if (file == MMGSDI_USIM_IMSI && slot == MMGSDI_SLOT_1 && client_id == s.card.client_id) {
        *data = imsi_file(s.card.imsi);
        if (auto f = take(s, Fault::FileLength, Op::ReadTransparent))
            (*data)[0] = static_cast<uint8_t>(f->value);
    } else {
        status = 1;  // unknown client, slot or file
    }
    if (auto f = take(s, Fault::Fail, Op::ReadTransparent)) status = f->value ? f->value : 1;
    mmgsdi_response_header_type& header = cnf->read_cnf.response_header;
    header.client_id = client_id;
    header.response_type = MMGSDI_READ_CNF;
    header.slot_id = slot;
    header.status = status;
    header.client_data = client_ref;
    if (auto f = take(s, Fault::ClientRef, Op::ReadTransparent))
        header.client_data = static_cast<uint32_t>(f->value);
    cnf->read_cnf.read_data.data_len = static_cast<int32_t>(data->size());
    cnf->read_cnf.read_data.data_ptr = data->empty() ? nullptr : data->data();
    if (auto f = take(s, Fault::DataLength, Op::ReadTransparent)) {
        cnf->read_cnf.read_data.data_len = f->value;
        // The record claims more than the file: give it the room it claims
        // when that is reasonable, so that only the claim is wrong.
        if (f->value > 0 && f->value <= 4096 && static_cast<size_t>(f->value) > data->size()) {
            data->resize(static_cast<size_t>(f->value), 0xFF);
            cnf->read_cnf.read_data.data_ptr = data->data();
        }
    }
    if (take(s, Fault::NullData, Op::ReadTransparent)) cnf->read_cnf.read_data.data_ptr = nullptr;
    uint32_t type = MMGSDI_READ_CNF;
    if (auto f = take(s, Fault::CnfType, Op::ReadTransparent))
        type = static_cast<uint32_t>(f->value);
    const bool null_record = take(s, Fault::NullRecord, Op::ReadTransparent).has_value();
    wait_delivered(s, lock,
                   queue_answer(s, Op::ReadTransparent, [cnf, data, cb, status, type, null_record] {
                       cb(status, type, null_record ? nullptr : cnf.get());
                   }));
    return 0;
}

}  // namespace detail

using detail::Lock;
using detail::sim;

Card default_card() {
    // TS 35.208 test set 1.
    static const uint8_t k[16] = {0x46, 0x5b, 0x5c, 0xe8, 0xb1, 0x99, 0xb4, 0x9f,
                                  0xaa, 0x5f, 0x0a, 0x2e, 0xe2, 0x38, 0xa6, 0xbc};
    static const uint8_t opc[16] = {0xcd, 0x63, 0xcb, 0x71, 0x95, 0x4a, 0x9f, 0x4e,
                                    0x48, 0xa5, 0x99, 0x4e, 0x37, 0xa0, 0x2b, 0xaf};
    Card c;
    std::memcpy(c.k.data(), k, 16);
    std::memcpy(c.opc.data(), opc, 16);
    c.amf = {0xb9, 0xb9};
    return c;
}

void reset(const Card& card) {
    auto& s = sim();
    Lock lock(s.m);
    s.cv.wait(lock, [&] { return !s.delivering; });
    s.queue.clear();
    s.card = card;
    s.faults.clear();
    s.log.clear();
    s.latency_ms = 0;
    s.held = false;
    s.last_due_ns = 0;
    s.delivered = 0;
    s.next_response.reset();
    s.spurious_pending = 0;
    s.spurious_given = 0;
    s.cv.notify_all();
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
    s.cv.notify_all();
}

std::vector<Request> requests() {
    auto& s = sim();
    Lock lock(s.m);
    return s.log;
}

int spurious_wakeups_given() {
    auto& s = sim();
    Lock lock(s.m);
    return s.spurious_given;
}

int probe(Op service) {
    auto& s = sim();
    Lock lock(s.m);
    return detail::take(s, Fault::ProbeFails, service) ? 0 : 1;
}

int callbacks_delivered() {
    auto& s = sim();
    Lock lock(s.m);
    return s.delivered;
}

bool wait_idle(int timeout_ms) {
    auto& s = sim();
    Lock lock(s.m);
    auto idle = [&] { return s.queue.empty() && !s.delivering; };
    if (s.virtual_clock) {
        // Time moves on to each queued answer in turn; an answer that is
        // held or that nobody waits for still comes.
        s.draining = true;
        s.cv.notify_all();
        s.cv.wait(lock, [&] { return idle() || s.held; });
        s.draining = false;
        return idle();
    }
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), idle);
}

namespace {

int hook_gettime(void* ctx, clockid_t, struct timespec* ts) {
    const int64_t now = static_cast<detail::Sim*>(ctx)->virtual_now_ns.load();
    ts->tv_sec = static_cast<time_t>(now / 1000000000);
    ts->tv_nsec = static_cast<long>(now % 1000000000);
    return 0;
}

int64_t ns_of(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A sleep of the program's moves the clock on by itself.
int hook_sleep(void* ctx, clockid_t, int flags, const struct timespec* request,
               struct timespec* remain) {
    auto* s = static_cast<detail::Sim*>(ctx);
    Lock lock(s->m);
    const int64_t target =
        (flags & TIMER_ABSTIME) ? ns_of(*request) : s->virtual_now_ns + ns_of(*request);
    if (target > s->virtual_now_ns) s->virtual_now_ns = target;
    if (remain) *remain = {};
    s->cv.notify_all();
    return 0;
}

int hook_condwait(void* ctx, pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t,
                  const struct timespec* abstime) {
    auto* s = static_cast<detail::Sim*>(ctx);
    if (mutex == s->m.native_handle()) {
        // The modem's own waits are untimed on the virtual clock.
        pthread_cond_wait(cond, mutex);
        return 0;
    }
    detail::Waiter w{cond, mutex, ns_of(*abstime)};
    {
        Lock lock(s->m);
        if (s->waiter != nullptr || std::this_thread::get_id() == s->thread_id) return -1;
        if (s->spurious_pending > 0) {
            // Woken with nothing signalled, the mutex held again, as a
            // condition wait may return.
            --s->spurious_pending;
            ++s->spurious_given;
            return 0;
        }
        s->waiter = &w;
        s->cv.notify_all();
    }
    pthread_cond_wait(cond, mutex);
    Lock lock(s->m);
    s->waiter = nullptr;
    s->cv.notify_all();
    return w.timed_out ? ETIMEDOUT : 0;
}

const sandbox_clock_ops kClockOps = {hook_gettime, hook_sleep};
const sandbox_condwait_ops kCondwaitOps = {hook_condwait, nullptr};

}  // namespace

bool wait_for_request(Op op, int timeout_ms) {
    auto& s = sim();
    Lock lock(s.m);
    auto seen = [&] {
        return std::any_of(s.log.begin(), s.log.end(),
                           [op](const Request& r) { return r.op == op; });
    };
    // On the virtual clock the modem's own waits are untimed.
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), seen);
}

bool using_virtual_clock() {
    auto& s = sim();
    Lock lock(s.m);
    return s.virtual_clock;
}

void use_virtual_clock(bool on) {
    auto& s = sim();
    {
        Lock lock(s.m);
        if (s.virtual_clock == on) return;
        s.queue.clear();
        s.last_due_ns = 0;
        s.virtual_clock = on;
    }
    sandbox_set_clock(on ? &kClockOps : nullptr, on ? &s : nullptr);
    sandbox_set_condwait(on ? &kCondwaitOps : nullptr, on ? &s : nullptr);
}

std::vector<uint8_t> imsi_file(const std::string& digits) {
    // Byte 0: bytes that follow; byte 1: digit 1 in the high nibble over
    // the identity type (1, IMSI) with the parity bit 8 for an odd count;
    // then two digits a byte, low nibble first, 0xF filling the last.
    std::vector<uint8_t> nibbles;
    for (char c : digits) nibbles.push_back(static_cast<uint8_t>(c - '0'));
    const uint8_t type = static_cast<uint8_t>(0x1 | (digits.size() % 2 ? 0x8 : 0));
    nibbles.insert(nibbles.begin(), type);
    if (nibbles.size() % 2) nibbles.push_back(0xF);
    std::vector<uint8_t> file{static_cast<uint8_t>(nibbles.size() / 2)};
    for (size_t i = 0; i < nibbles.size(); i += 2)
        file.push_back(static_cast<uint8_t>(nibbles[i] | (nibbles[i + 1] << 4)));
    return file;
}

}  // namespace modem
