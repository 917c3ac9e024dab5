// What the library's tests share: a card in the simulated modem's slot, the
// library brought up against it, the log captured, and the three calls
// wrapped so that every output is visible.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modem/sim.h"
#include "subscred/modem_callbacks.h"
#include "subscred/subscred.h"
#include "test_sets.h"
#include "testsupport/log_capture.h"

namespace subscred_test {

constexpr uint8_t kFill = 0xEE;  // what output buffers hold before a call

// A card built from a test set.
modem::Card card_of(const TestSet& t, modem::CardKind kind, uint64_t sqn = 0);
std::array<uint8_t, 16> bytes16(const char* hex);
uint64_t sqn_of(const TestSet& t);
std::string hex(const uint8_t* p, size_t n);

struct SimResult {
    int32_t rc;
    std::string sres, kc;  // hex of the outputs
    std::chrono::milliseconds elapsed;
};

struct AkaResult {
    int32_t rc;
    std::string res, ck, ik, auts, kc;  // hex; res holds res_len bytes
    uint16_t res_len;
    uint8_t kc_valid;
    std::chrono::milliseconds elapsed;
};

struct ImsiResult {
    int32_t rc;
    std::string imsi;  // imsi_len characters
    int32_t imsi_len;
};

SimResult sim_auth(const std::array<uint8_t, 16>& rand);
AkaResult usim_auth(const std::array<uint8_t, 16>& rand, const std::array<uint8_t, 16>& autn);
ImsiResult get_imsi();

std::string fill_hex(size_t n);  // hex of untouched outputs

// SRES and Kc (hex) that the card in the slot derives from rand.
std::pair<std::string, std::string> gsm_values(const std::array<uint8_t, 16>& rand);

// The last request of one kind the modem received.
modem::Request last_request(modem::Op op);

// Short names for parameterised cases.
inline void PrintTo(const TestSet& t, std::ostream* os) {
    *os << "set " << t.number;
}
#define SUBSCRED_ROW_NAME(Row)                                      \
    [[maybe_unused]] void PrintTo(const Row& r, std::ostream* os) { \
        *os << r.name;                                              \
    }

class Subscred : public ::testing::Test {
protected:
    // Puts the card in the slot, brings the library up and waits for the
    // registration; the log is cleared afterwards.
    void start(const modem::Card& card);
    std::vector<std::string> log_texts() const { return log_.texts("T315_sip"); }
    bool logged(const std::string& text) const;
    // True in the first test case a process runs: the module is still as loaded.
    static bool module_untouched();

    testsupport::LogCapture log_;
    const bool fresh_ = module_untouched();  // as the case began
};

}  // namespace subscred_test
