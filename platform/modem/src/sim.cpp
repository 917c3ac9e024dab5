// The simulated modem: the slot's card, the fault switches, the record of
// requests, and the callback thread that delivers every answer.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sandbox/virtual_clock.h"

#include "card.h"
#include "milenage/milenage.h"
#include "modem/sim.h"
#include "requests.h"

namespace modem {
namespace detail {
namespace {

using sandbox::kNever;
using sandbox::VirtualClock;
using Lock = VirtualClock::Lock;

constexpr int64_t kMs = 1000000;
constexpr int64_t kVirtualEpochNs =
    100'000'000'000;  // what the clock reads at first, like an uptime

std::unique_ptr<VirtualClock> make_clock(std::mutex& m, bool virtual_clock) {
    VirtualClock::Options o;
    o.mode = virtual_clock ? VirtualClock::Mode::Virtual : VirtualClock::Mode::Real;
    o.epoch_ns = kVirtualEpochNs;
    o.name = "modem";
    return std::make_unique<VirtualClock>(m, std::move(o));
}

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

// Starts the callback thread; without the lock, so that a virtual clock's
// thread observer counts it.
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
    start_worker(*s);
    return s;
}

Sim& sim() {
    static Sim* s = start();
    return *s;
}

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
uint64_t queue_answer(Sim& s, Lock& lock, Op op, const std::function<void()>& deliver) {
    if (take(s, Fault::Never, op)) return 0;
    int64_t delay = s.latency_ms;
    if (auto late = take(s, Fault::Late, op)) delay = std::max(late->value, 0);
    const auto twice = take(s, Fault::Twice, op);
    const bool early = take(s, Fault::Early, op).has_value();
    if (take(s, Fault::Spurious, op)) s.clock->add_spurious_wakeups(lock, 1);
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
uint64_t queue_gsdi(Sim& s, Lock& lock, Op op, uint32_t message_id, uint32_t client_ref,
                    gsdi_async_cb cb, const CardAnswer& a, uint8_t* sres_out = nullptr,
                    uint8_t* kc_out = nullptr) {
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
    return queue_answer(s, lock, op, [cnf, cb, null_record, sres_out, kc_out] {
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
    s.clock->changed(lock);
    if (auto f = take(s, Fault::Refuse, Op::GsmAlgorithm)) return f->value ? f->value : GSDI_ERROR;
    if (!rand || !sres || !kc || !cb || !s.card.ready) return GSDI_ERROR;
    CardAnswer a = s.card.kind == CardKind::GsmSim ? detail::run_gsm_algorithm(s.card, rand)
                                                   : CardAnswer{GSDI_ERROR, {}};
    shape(s, Op::GsmAlgorithm, a);
    const uint64_t seq = queue_gsdi(s, lock, Op::GsmAlgorithm, GSDI_RUN_GSM_ALGORITHM_CNF,
                                    client_ref, cb, a, sres, kc);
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
    s.clock->changed(lock);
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
    const uint64_t seq = queue_gsdi(s, lock, Op::UsimAuthentication, GSDI_USIM_AUTHENTICATION_CNF,
                                    client_ref, cb, a);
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
    s.clock->changed(lock);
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
    s.clock->changed(lock);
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
    wait_delivered(s, lock,
                   queue_answer(s, lock, Op::ClientReg, [cnf, cb, status, type, null_record] {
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
    s.clock->changed(lock);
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
    wait_delivered(
        s, lock,
        queue_answer(s, lock, Op::ReadTransparent, [cnf, data, cb, status, type, null_record] {
            cb(status, type, null_record ? nullptr : cnf.get());
        }));
    return 0;
}

}  // namespace detail

using detail::kNever;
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
        // This thread waits, so time moves on to each queued answer in turn.
        s.clock->wait(
            lock, [&] { return idle() || s.held; }, kNever);
        return idle();
    }
    const int64_t deadline = s.now_ns(lock) + int64_t{timeout_ms} * detail::kMs;
    return s.clock->wait(lock, idle, deadline) == sandbox::VirtualClock::WaitEnd::Ready;
}

bool wait_for_request(Op op, int timeout_ms) {
    auto& s = sim();
    Lock lock(s.m);
    auto seen = [&] {
        return std::any_of(s.log.begin(), s.log.end(),
                           [op](const Request& r) { return r.op == op; });
    };
    const int64_t deadline = s.now_ns(lock) + int64_t{timeout_ms} * detail::kMs;
    return s.clock->wait(lock, seen, deadline) == sandbox::VirtualClock::WaitEnd::Ready;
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
