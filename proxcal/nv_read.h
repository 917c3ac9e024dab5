// Reading the proximity sensor's factory data from the modem's NV item.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qmi/qmi_client.h"
#include "thresholds.h"

namespace proxcal {

// The NV read request: the item number in the first word, little-endian,
// the rest zero.
struct read_nv_req_msg {
    uint8_t item[4];
    uint8_t unused[136];
};

// The NV read response as the QMI library decodes it. Only the named bytes
// are read.
struct read_nv_resp_msg {
    uint8_t result[4];  // 32-bit little-endian; 0 = success
    uint8_t unread_4[4];
    uint8_t data_valid;  // 1 when the item's data is present
    uint8_t unread_9;
    uint8_t high[2];       // H, 16-bit little-endian
    uint8_t g_or_low_lsb;  // G, or the low byte of the low threshold
    uint8_t p_or_low_msb;  // P, or the high byte of the low threshold
    uint8_t unread_14[126];
};

static_assert(sizeof(read_nv_req_msg) == 140);
static_assert(offsetof(read_nv_req_msg, item) == 0);
static_assert(sizeof(read_nv_resp_msg) == 140);
static_assert(offsetof(read_nv_resp_msg, result) == 0);
static_assert(offsetof(read_nv_resp_msg, data_valid) == 8);
static_assert(offsetof(read_nv_resp_msg, high) == 10);
static_assert(offsetof(read_nv_resp_msg, g_or_low_lsb) == 12);
static_assert(offsetof(read_nv_resp_msg, p_or_low_msb) == 13);

// Reads PROX_NV_ITEM through the client (whatever its value) and, when the
// response holds valid data, fills *t from it; otherwise *t is left alone.
// Prints its progress. Returns 0, or -1 when the send or the modem failed.
int proxcal_read_nv(qmi_client_type client, Thresholds* t);

}  // namespace proxcal
