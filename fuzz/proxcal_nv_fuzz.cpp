// proxcal decodes the modem's answer to its NV read, whatever the modem
// sends. Here the modem is hostile: this target answers the send itself,
// with a result code and the whole 140-byte response taken from the input
// (every data_valid byte, every value of the four threshold bytes). The rest
// of the QMI calls are the stand-in's. The printed lines and the threshold
// file must be what the rules give for those bytes, computed here on their
// own: a failed send or a non-zero result word is a failed read; data_valid
// 1 carries H (bytes 10-11, little-endian), G (12) and P (13), any other
// byte leaves them 0; a line is written only for H in 1..18432.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proxcal_run.h"
#include "qmi/qmi_client.h"
#include "qmi/sim.h"

namespace {

constexpr unsigned kMessageSize = 140;
constexpr unsigned kMaxHigh = 18432;

int g_send_result = 0;
uint8_t g_response[kMessageSize];
bool g_sent = false;

std::string Decimal(const char* format, int a, int b = 0, int c = 0, int d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

}  // namespace

// The modem's answer, as the input says. The request is checked as the
// modem would read it: NV read message 1 for item 88 in 140 bytes.
extern "C" int qmi_client_send_msg_sync(qmi_client_type, unsigned int msg_id, void* req,
                                        unsigned int req_len, void* resp, unsigned int resp_len,
                                        unsigned int timeout_ms) {
    const auto* r = static_cast<const uint8_t*>(req);
    if (msg_id != 1 || req_len != kMessageSize || resp_len != kMessageSize || timeout_ms != 1000 ||
        r == nullptr || resp == nullptr || r[0] != 88 || r[1] != 0 || r[2] != 0 || r[3] != 0) {
        std::fprintf(stderr, "unexpected NV read request\n");
        std::abort();
    }
    for (unsigned i = 4; i < kMessageSize; ++i) {
        if (r[i] != 0) std::abort();
    }
    g_sent = true;
    if (g_send_result == 0) std::memcpy(resp, g_response, kMessageSize);
    return g_send_result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0: the send's result (0 = received, else a negative QMI error);
    // then the response, zero after the input's end.
    g_send_result = size > 0 && data[0] != 0 ? -static_cast<int>(data[0] % 8 + 1) : 0;
    std::memset(g_response, 0, sizeof g_response);
    if (size > 1)
        std::memcpy(g_response, data + 1, size - 1 < kMessageSize ? size - 1 : kMessageSize);
    g_sent = false;
    qmi_sim::configure(qmi_sim::Store{});  // fresh handles, an empty call record
    proxcal_fuzz::SetThresholdFile(nullptr);

    const std::vector<std::string> printed = proxcal_fuzz::RunProxcal();
    const std::string file = proxcal_fuzz::ThresholdFile();

    const uint8_t* b = g_response;
    const uint32_t result =
        uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    std::vector<std::string> expected = {"read_nv_req_msg begin"};
    std::string expected_file = "<absent>";
    if (g_send_result != 0) {
        expected.push_back("read proximity data from nv fail");
    } else if (result != 0) {
        int32_t word;
        std::memcpy(&word, &result, sizeof word);
        expected.push_back(Decimal("read proximity data from nv fail : resp_msg file %d", word));
    } else {
        unsigned h = 0, g = 0, p = 0;
        if (b[8] == 1) {
            expected.push_back(Decimal("read_nv_resp_msg.data_valid: data is : %d %d %d %d", b[10],
                                       b[11], b[12], b[13]));
            h = b[10] + 256u * b[11];
            g = b[12];
            p = b[13];
        }
        expected.push_back("read_nv_req_msg end");
        if (h >= 1 && h <= kMaxHigh) {
            expected.push_back("save proximity data to file success");
            expected_file = proxcal_fuzz::ExpectedLine(h, p, g);
        }
    }
    if (!g_sent || printed != expected || file != expected_file) {
        std::fprintf(stderr,
                     "proxcal's outcome differs from the rules: file \"%s\", expected \"%s\"\n",
                     file.c_str(), expected_file.c_str());
        for (const std::string& l : printed) std::fprintf(stderr, "printed: %s\n", l.c_str());
        for (const std::string& l : expected) std::fprintf(stderr, "expected: %s\n", l.c_str());
        std::abort();
    }
    return 0;
}
