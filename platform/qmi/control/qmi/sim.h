// The simulated modem behind the QMI stand-in (libqmi.so): an NV item store,
// named fault switches and a record of every call with its arguments.
//
// A preloaded or ordinary program is set up by the environment when the
// library loads:
//   QMI_SIM_STORE   store file (see parse_store); without it the store is empty
//   QMI_SIM_RECORD  file the call record is written to, a line per call
// A store that does not parse or a record that cannot be created end the
// program with status 125 and one line on standard error, before main.
// In-process tests call configure() and read record() instead.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qmi_sim {

// What the modem's NV item read answers, byte by byte (the stand-in's
// encoding of the 140-byte response).
constexpr unsigned kNvReadMessage = 1;    // the message identifier of an NV item read
constexpr unsigned kMessageSize = 140;    // request and response
constexpr unsigned kResultOffset = 0;     // 32-bit little-endian result word
constexpr unsigned kDataValidOffset = 8;  // 1 when the item's data follows
constexpr unsigned kDataOffset = 10;      // the item's data
constexpr unsigned kMaxItemSize = kMessageSize - kDataOffset;

// Fault switches; each is off in its default state.
struct Faults {
    int qmi_init_failures = 0;  // the first n qmi_init calls return -1
    int client_init_error = 0;  // qmi_client_init returns this (non-zero) and stores nothing
    int send_error = 0;  // qmi_client_send_msg_sync returns this and leaves the response alone
    bool send_timeout = false;  // qmi_client_send_msg_sync times out (QMI_TIMEOUT_ERR)
    uint32_t result = 0;        // the response's result word (non-zero: the modem refused the read)
    int data_valid = -1;        // forced data_valid byte (0 or 1); -1: 1 when the item is stored
};

struct Store {
    std::map<uint32_t, std::vector<uint8_t>> items;  // NV item number -> its data
    Faults faults;
};

// Parses a store file. One setting per line; '#' starts a comment:
//   item <number> <byte> ...   an NV item and its data, 1..130 two-digit hex bytes
//   qmi_init_failures <n>      n >= 0
//   client_init_error <code>   non-zero
//   send_error <code>          non-zero
//   send_timeout
//   result <word>              -2147483648 .. 0xFFFFFFFF
//   data_valid <0|1>
// Returns false and "<line>: <what>" in *error on the first bad line.
bool parse_store(const std::string& text, Store* store, std::string* error);

// Replaces the store and faults, forgets every handle and empties the
// in-memory record (the record file, if any, is kept and appended to).
void configure(const Store& store);

// The calls so far, a line each, e.g.
//   qmi_init(NULL, NULL) -> 1
//   qmi_client_send_msg_sync(1001, 1, req(item 88), 140, ptr, 140, 1000) -> 0
std::vector<std::string> record();

// Adds a line to the record (the clock plugin's sleeps).
void note(const std::string& line);

}  // namespace qmi_sim
