// The simulated modem and card behind the vendor-named card-access
// libraries. Tests and the demo configure it here; a program that only
// links the vendor libraries gets the card named by the environment
// variable MODEM_CARD_FILE (see platform/modem/README.md), or the default
// card.
//
// Requests are answered on the modem's own callback thread, never inside the
// request call, one callback per accepted request, in request order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modem {

enum class CardKind { kUsim, kGsmSim };

// The card in the slot.
struct Card {
    CardKind kind = CardKind::kUsim;
    bool ready = true;                        // false: gsdi_get_card_mode refuses
    int reported_mode = 0;                    // non-zero: the mode reported instead of the kind's
    std::string imsi = "001010123456789";     // digits of the IMSI file
    std::array<uint8_t, 16> k{};              // subscriber key
    std::array<uint8_t, 16> opc{};            // operator variant, already combined with K
    std::array<uint8_t, 2> amf{};             // what a network-side stand-in puts in AUTN
    uint64_t sqn = 0;                         // highest SQN the card has accepted
    bool service27 = true;                    // USIM service 27, GSM access (Kc by c3)
    uint64_t client_id = 0x0000000700000005;  // handed out by client registration
};

// The default card: TS 35.208 test set 1's K, OPc and AMF, SQN 0.
Card default_card();

// Named fault switches. Each applies to the requests it names (op) and to
// the next `times` of them (0: all, until cleared).
enum class Fault {
    kRefuse,      // the request call returns `value` (non-zero), no callback
    kReject,      // confirmation status 12 (authentication refused)
    kFail,        // confirmation status `value`
    kNullRecord,  // the callback gets a null confirmation
    kSresLength,  // length bytes of the responses set to `value`
    kKcLength,
    kResLength,
    kCkLength,
    kIkLength,
    kAutsLength,
    kUnknownTag,  // the response's tag byte set to `value`
    kMissingKc,   // the Kc field is left out although service 27 is on
    kLate,        // the callback comes `value` ms after the request
    kNever,       // no callback at all
    kTwice,       // the callback comes twice, the second `value` ms after the first
    kEarly,       // the callback has run before the request call returns
    kCnfType,     // MMGSDI confirmation type set to `value`
    kFileLength,  // the IMSI file's length byte set to `value`
    kDataLength,  // the read confirmation's data length set to `value`
    kNullData,    // the read confirmation's data pointer null (length kept)
    kProbeFails,  // a remote service's null procedure answers 0 (not reachable)
    kSpurious,    // the client's wait for this answer wakes once with nothing delivered
    kClientRef,   // the answer's echoed client reference set to `value`
};

enum class Op {
    kAny,
    kGsmAlgorithm,
    kUsimAuthentication,
    kSimRead,
    kReadTransparent,
    kClientReg,
    // The null procedures that probe each remote service (ProbeFails only).
    kGsdiProbe,
    kMmgsdiProbe,
    kWmsProbe,
    kNvProbe,
};

struct FaultSwitch {
    Fault fault;
    int value = 0;
    int times = 0;
    Op op = Op::kAny;
};

// Names as the card file spells them ("refuse", "res_length", ...).
const char* fault_name(Fault f);
std::optional<Fault> fault_from_name(const std::string& name);

// One request as the modem received it.
struct Request {
    Op op;
    std::array<uint8_t, 16> rand{};
    std::array<uint8_t, 16> autn{};
    int32_t rand_len = 0, autn_len = 0, context = -1;
    uint32_t client_ref = 0;
    uint64_t client_id = 0;  // MMGSDI reads
    int32_t file = 0;
    int32_t slot = 0;
    const void* sres_buffer = nullptr;  // buffers handed to gsdi_run_gsm_algorithm
    const void* kc_buffer = nullptr;
    bool from_callback_thread = false;  // made on the modem's own thread
};

// Puts a card in the slot and clears faults, records and undelivered
// callbacks (their records are dropped).
void reset(const Card& card);
Card card();
void add_fault(const FaultSwitch& f);
void clear_faults();

// The card's response bytes of the next GSDI answer, as given, with status
// success unless a status switch says otherwise; for responses the card
// itself would never form.
void set_next_response(const std::vector<uint8_t>& bytes);

// Answer latency for requests without a timing fault (default 0: at once).
void set_latency_ms(int ms);
// While held, answers queue up instead of being delivered.
void hold(bool on);

// Virtual clock (the sandbox's, sandbox/virtual_clock.h; the modem links
// libsandbox): the program's monotonic clock, its sleeps and its monotonic
// condition waits run on simulated time, which moves only while every thread
// of the program waits, the modem's callback thread included (it waits for
// the next answer's time): straight to the next answer or to the earliest
// deadline. A wait of a second passes at once; answers keep their order and
// their delays. Drops queued answers; the callback thread starts again on the
// new clock. Call it from the thread that counts as the program's main one.
void use_virtual_clock(bool on);
bool using_virtual_clock();

std::vector<Request> requests();
// Waits until a request of this kind has come in since reset (at most
// timeout_ms, on the virtual clock simulated). False on the time-out.
bool wait_for_request(Op op, int timeout_ms);
// Spurious wake-ups (Fault::kSpurious) given to the client's waits since
// reset; only on the virtual clock, whose condition-wait hook gives them.
int spurious_wakeups_given();

// A remote service's null procedure: 1 when it answers, 0 under ProbeFails.
int probe(Op service);

// Callbacks delivered since reset.
int callbacks_delivered();
// Waits (at most timeout_ms of real time; on the virtual clock as long as
// it takes, time moving on to each answer) until no answer is queued or
// being delivered, or answers are held. Returns false on the time-out or
// while held.
bool wait_idle(int timeout_ms);

// Card file: parses text into a card and fault switches; on an error
// returns nullopt and says which line and why in *error.
struct CardFile {
    Card card;
    std::vector<FaultSwitch> faults;
};
std::optional<CardFile> parse_card_file(const std::string& text, std::string* error);
// The text of a card file that parse_card_file reads back as cf: every
// setting spelled out, then one line per fault switch.
std::string write_card_file(const CardFile& cf);
// The environment variables that stand for card-file settings, for a
// program started without a card file.
struct EnvironmentSetting {
    const char* variable;  // "SIM_K"
    const char* setting;   // "k"
};
extern const std::array<EnvironmentSetting, 6> kEnvironmentSettings;
// The same settings from the environment (kEnvironmentSettings: SIM_KIND,
// SIM_IMSI, SIM_K, SIM_OPC, SIM_AMF and SIM_SQN, as the card file's kind,
// imsi, k, opc, amf and sqn lines). Empty when none is set.
std::string card_text_from_environment();
// Loads a card file into the slot (reset and faults). False with *error.
bool load_card_file(const std::string& path, std::string* error);

// The IMSI file content as the card stores it (TS 31.102 EF IMSI).
std::vector<uint8_t> imsi_file(const std::string& digits);

}  // namespace modem
