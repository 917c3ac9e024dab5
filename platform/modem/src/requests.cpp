// The card-access requests as the vendor-named libraries forward them:
// each is recorded, may be refused by a switch, and, once accepted, has its
// answer shaped by the response switches and queued for the callback thread.
#include <cstring>
#include <memory>

#include "card.h"
#include "requests.h"
#include "state.h"

namespace modem::detail {
namespace {

// Applies the response-shaping switches to a GSDI answer.
void shape(Sim& s, Op op, CardAnswer& a) {
    // next_response replaces the computed bytes once and forces success; the switches below still
    // apply to it.
    if (s.next_response) {
        a.response = *s.next_response;
        s.next_response.reset();
        if (a.status != GSDI_SUCCESS) a.status = GSDI_SUCCESS;
    }
    if (take(s, Fault::kReject, op)) a.status = GSDI_AUTH_REJECT;
    // Fail comes after Reject, so when both are armed Fail's status wins. A value of 0 means
    // GSDI_ERROR.
    if (auto f = take(s, Fault::kFail, op)) a.status = f->value ? f->value : GSDI_ERROR;
    auto& r = a.response;
    // RUN GSM ALGORITHM's answer has no length bytes to corrupt, and an empty response has nothing
    // to shape.
    if (op == Op::kGsmAlgorithm || r.empty()) return;
    if (op == Op::kUsimAuthentication && (r[0] == 0xDB || r[0] == 0xDC)) {
        const uint8_t tag = r[0];
        // The DB/DC choice below uses the saved tag, so a rewritten tag still lets the length
        // switches fire.
        if (auto f = take(s, Fault::kUnknownTag, op)) r[0] = static_cast<uint8_t>(f->value);
        if (tag == 0xDC) {
            // Byte 1 is the length of the AUTS field.
            if (auto f = take(s, Fault::kAutsLength, op)) r[1] = static_cast<uint8_t>(f->value);
            return;
        }
        // DB: RES, CK, IK and maybe Kc, each length-prefixed from byte 1.
        size_t at = 1;
        const Fault order[] = {Fault::kResLength, Fault::kCkLength, Fault::kIkLength,
                               Fault::kKcLength};
        for (Fault field : order) {
            // len is read before any switch rewrites it, so the walk keeps to the true field
            // boundaries. With an 8-byte RES and 16-byte CK and IK, for example, the length bytes
            // sit at 1, 10, 27 and 44.
            if (at >= r.size()) break;
            const size_t len = r[at];
            // The response ends at Kc's length byte. When service 27 is off, the loop stops before
            // reaching Kc, so MissingKc stays armed.
            if (field == Fault::kKcLength && take(s, Fault::kMissingKc, op)) {
                r.resize(at);
                break;
            }
            if (auto f = take(s, field, op)) r[at] = static_cast<uint8_t>(f->value);
            at += 1 + len;
        }
        return;
    }
    // GSM context: 04 SRES 08 Kc.
    if (auto f = take(s, Fault::kSresLength, op)) r[0] = static_cast<uint8_t>(f->value);
    if (take(s, Fault::kMissingKc, op)) {
        // Keeps 04 and the four SRES bytes; Kc's length byte at 5 is only changed when it exists.
        r.resize(5);
    } else if (auto f = take(s, Fault::kKcLength, op); f && r.size() > 5) {
        r[5] = static_cast<uint8_t>(f->value);
    }
}

// Queues a GSDI confirmation carrying the answer; optionally writes SRES
// and Kc into the buffers the requester handed over, as the modem does
// just before it confirms.
uint64_t queue_gsdi(Sim& s, Lock& lock, Op op, uint32_t message_id, uint32_t client_ref,
                    gsdi_async_cb cb, const CardAnswer& a, uint8_t* sres_out = nullptr,
                    uint8_t* kc_out = nullptr) {
    // Shared so the confirmation outlives this call until the callback thread delivers it. It is
    // zeroed, so the fields not set here read 0.
    auto cnf = std::make_shared<gsdi_cnf_type>();
    std::memset(cnf.get(), 0, sizeof *cnf);
    cnf->message_id = message_id;
    cnf->client_ref = client_ref;
    if (auto f = take(s, Fault::kClientRef, op)) cnf->client_ref = static_cast<uint32_t>(f->value);
    cnf->status = a.status;
    cnf->slot = 1;
    if (!a.response.empty())
        std::memcpy(cnf->data, a.response.data(), std::min(a.response.size(), sizeof cnf->data));
    // The switch is taken now, while queued, so it is used up even when the answer is never
    // delivered.
    const bool null_record = take(s, Fault::kNullRecord, op).has_value();
    return queue_answer(s, lock, op, [cnf, cb, null_record, sres_out, kc_out] {
        // Copies only on success, from offsets 0 and 4 (run_gsm_algorithm's layout), into buffers
        // that must still be valid when the answer is delivered.
        if (sres_out && kc_out && cnf->status == GSDI_SUCCESS) {
            std::memcpy(sres_out, cnf->data, 4);
            std::memcpy(kc_out, cnf->data + 4, 8);
        }
        cb(null_record ? nullptr : cnf.get());
    });
}

// Records a request, as every request call does first, and applies a Refuse
// switch on it: the call's result when refused (the switch's value, else
// refused), else nullopt.
std::optional<int> record(Sim& s, Lock& lock, Request r, int refused) {
    // Logged before the Refuse switch and the argument checks, so refused and invalid calls appear
    // in the record too. changed wakes waiters such as wait_for_request.
    r.from_callback_thread = on_callback_thread(s);
    const Op op = r.op;
    s.log.push_back(r);
    s.clock->changed(lock);
    // A Refuse switch with value 0 returns the caller's refused code.
    if (auto f = take(s, Fault::kRefuse, op)) return f->value ? f->value : refused;
    return std::nullopt;
}

}  // namespace

int get_card_mode(int32_t* card_mode) {
    Sim& s = sim();
    Lock lock(s.m);
    // This call is neither recorded nor subject to any switch.
    if (!s.card.ready || card_mode == nullptr) return GSDI_ERROR;
    *card_mode = s.card.reported_mode             ? s.card.reported_mode
                 : s.card.kind == CardKind::kUsim ? GSDI_CARD_USIM
                                                  : GSDI_CARD_GSM;
    return GSDI_SUCCESS;
}

int run_gsm_algorithm(const uint8_t* rand, uint8_t* sres, uint8_t* kc, uint32_t client_ref,
                      gsdi_async_cb cb) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::kGsmAlgorithm};
    // A null rand leaves the recorded bytes as constructed, while rand_len still reads 16.
    if (rand) std::memcpy(r.rand.data(), rand, 16);
    r.rand_len = 16;
    r.client_ref = client_ref;
    r.sres_buffer = sres;
    r.kc_buffer = kc;
    if (auto refused = record(s, lock, r, GSDI_ERROR)) return *refused;
    if (!rand || !sres || !kc || !cb || !s.card.ready) return GSDI_ERROR;
    // A USIM accepts the request but answers GSDI_ERROR; that answer is still shaped and queued.
    CardAnswer a = s.card.kind == CardKind::kGsmSim ? detail::run_gsm_algorithm(s.card, rand)
                                                    : CardAnswer{GSDI_ERROR, {}};
    shape(s, Op::kGsmAlgorithm, a);
    const uint64_t seq = queue_gsdi(s, lock, Op::kGsmAlgorithm, GSDI_RUN_GSM_ALGORITHM_CNF,
                                    client_ref, cb, a, sres, kc);
    // Returns at once unless the Early switch was taken. The call itself succeeds, and the
    // answer's status reaches the requester only through cb.
    wait_delivered(s, lock, seq);
    return GSDI_SUCCESS;
}

int usim_authentication(const uint8_t* rand, int32_t rand_len, const uint8_t* autn,
                        int32_t autn_len, int32_t context, uint32_t client_ref, gsdi_async_cb cb) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::kUsimAuthentication};
    if (rand && rand_len == 16) std::memcpy(r.rand.data(), rand, 16);
    if (autn && autn_len == 16) std::memcpy(r.autn.data(), autn, 16);
    r.rand_len = rand_len;
    r.autn_len = autn_len;
    r.context = context;
    r.client_ref = client_ref;
    if (auto refused = record(s, lock, r, GSDI_ERROR)) return *refused;
    // AUTN is not checked here: a 3G request without a 16-byte AUTN, or an unknown context, is
    // accepted and answered with GSDI_ERROR.
    if (!rand || rand_len != 16 || !cb || !s.card.ready) return GSDI_ERROR;
    CardAnswer a{GSDI_ERROR, {}};
    if (s.card.kind == CardKind::kUsim) {
        if (context == GSDI_AUTH_CONTEXT_3G && autn && autn_len == 16)
            a = authenticate_3g(s.card, rand, autn);
        else if (context == GSDI_AUTH_CONTEXT_GSM)
            a = authenticate_gsm(s.card, rand);
    }
    shape(s, Op::kUsimAuthentication, a);
    const uint64_t seq = queue_gsdi(s, lock, Op::kUsimAuthentication, GSDI_USIM_AUTHENTICATION_CNF,
                                    client_ref, cb, a);
    wait_delivered(s, lock, seq);
    return GSDI_SUCCESS;
}

int sim_read(int32_t file, uint8_t* data, int32_t data_len, gsdi_async_cb cb) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::kSimRead};
    r.file = file;
    if (auto refused = record(s, lock, r, GSDI_ERROR)) return *refused;
    // Synchronous: cb must be null and nothing is queued, so latency and the timing switches do
    // not apply. A data_len of 0 succeeds and copies nothing.
    if (cb != nullptr || file != GSDI_USIM_SERVICE_TABLE || s.card.kind != CardKind::kUsim ||
        data == nullptr || data_len < 0 || data_len > 4)
        return GSDI_ERROR;
    const auto table = service_table(s.card);
    std::memcpy(data, table.data(), static_cast<size_t>(data_len));
    return GSDI_SUCCESS;
}

int client_id_reg(mmgsdi_callback_type cb, uint32_t client_ref) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::kClientReg};
    r.client_ref = client_ref;
    if (auto refused = record(s, lock, r, 1)) return *refused;
    // A return of 1 means refused or invalid, and 0 means the answer is queued.
    if (!cb) return 1;
    auto cnf = std::make_shared<mmgsdi_cnf_type>();
    std::memset(cnf.get(), 0, sizeof *cnf);
    cnf->client_id_reg_cnf.client_id = s.card.client_id;
    int32_t status = 0;
    // A Fail switch with value 0 gives status 1.
    if (auto f = take(s, Fault::kFail, Op::kClientReg)) status = f->value ? f->value : 1;
    uint32_t type = MMGSDI_CLIENT_ID_REG_CNF;
    if (auto f = take(s, Fault::kCnfType, Op::kClientReg)) type = static_cast<uint32_t>(f->value);
    const bool null_record = take(s, Fault::kNullRecord, Op::kClientReg).has_value();
    wait_delivered(s, lock,
                   queue_answer(s, lock, Op::kClientReg, [cnf, cb, status, type, null_record] {
                       cb(status, type, null_record ? nullptr : cnf.get());
                   }));
    return 0;
}

int read_transparent(uint64_t client_id, int32_t slot, int32_t file, mmgsdi_callback_type cb,
                     uint32_t client_ref) {
    Sim& s = sim();
    Lock lock(s.m);
    Request r{Op::kReadTransparent};
    r.client_id = client_id;
    r.slot = slot;
    r.file = file;
    r.client_ref = client_ref;
    if (auto refused = record(s, lock, r, 1)) return *refused;
    if (!cb || !s.card.ready) return 1;
    auto cnf = std::make_shared<mmgsdi_cnf_type>();
    std::memset(cnf.get(), 0, sizeof *cnf);
    auto data = std::make_shared<std::vector<uint8_t>>();
    int32_t status = 0;
    // Only the IMSI file in slot 1, asked for with the card's own client_id, has content; anything
    // else is answered with status 1 and no data.
    if (file == MMGSDI_USIM_IMSI && slot == MMGSDI_SLOT_1 && client_id == s.card.client_id) {
        *data = imsi_file(s.card.imsi);
        // Overwrites the file's leading byte count.
        if (auto f = take(s, Fault::kFileLength, Op::kReadTransparent))
            (*data)[0] = static_cast<uint8_t>(f->value);
    } else {
        status = 1;  // unknown client, slot or file
    }
    if (auto f = take(s, Fault::kFail, Op::kReadTransparent)) status = f->value ? f->value : 1;
    mmgsdi_response_header_type& header = cnf->read_cnf.response_header;
    header.client_id = client_id;
    header.response_type = MMGSDI_READ_CNF;
    header.slot_id = slot;
    header.status = status;
    header.client_data = client_ref;
    if (auto f = take(s, Fault::kClientRef, Op::kReadTransparent))
        header.client_data = static_cast<uint32_t>(f->value);
    cnf->read_cnf.read_data.data_len = static_cast<int32_t>(data->size());
    // The closure captures data, so data_ptr stays valid until delivery.
    cnf->read_cnf.read_data.data_ptr = data->empty() ? nullptr : data->data();
    if (auto f = take(s, Fault::kDataLength, Op::kReadTransparent)) {
        cnf->read_cnf.read_data.data_len = f->value;
        // The record claims more than the file: give it the room it claims
        // when that is reasonable, so that only the claim is wrong.
        if (f->value > 0 && f->value <= 4096 && static_cast<size_t>(f->value) > data->size()) {
            data->resize(static_cast<size_t>(f->value), 0xFF);
            cnf->read_cnf.read_data.data_ptr = data->data();
        }
    }
    // Taken after DataLength, so a null pointer wins over any resized buffer.
    if (take(s, Fault::kNullData, Op::kReadTransparent)) cnf->read_cnf.read_data.data_ptr = nullptr;
    uint32_t type = MMGSDI_READ_CNF;
    if (auto f = take(s, Fault::kCnfType, Op::kReadTransparent))
        type = static_cast<uint32_t>(f->value);
    const bool null_record = take(s, Fault::kNullRecord, Op::kReadTransparent).has_value();
    wait_delivered(
        s, lock,
        queue_answer(s, lock, Op::kReadTransparent, [cnf, data, cb, status, type, null_record] {
            cb(status, type, null_record ? nullptr : cnf.get());
        }));
    return 0;
}

}  // namespace modem::detail
