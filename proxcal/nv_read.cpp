/*
 * Sends one synchronous QMI read of the proximity NV item and checks the 32-bit result. When the
 * modem marks the data valid, it copies the H, G and P bytes into the caller's thresholds.
 * Progress lines go to standard output. A failed send prints a failure line and returns -1 before
 * the end line, and a nonzero result prints its code and returns -1.
 */
#include "nv_read.h"

#include <stdio.h>
#include <string.h>

#include "contract.h"

namespace proxcal {

int proxcal_read_nv(qmi_client_type client, Thresholds* t) {
    read_nv_req_msg req;
    read_nv_resp_msg resp;
    memset(&req, 0, sizeof req);
    memset(&resp, 0, sizeof resp);
    puts(kNvReadBegin);

    // Writes the item number byte by byte, least significant first, so the request is
    // little-endian whatever the host's byte order.
    for (int i = 0; i < 4; ++i) req.item[i] = static_cast<uint8_t>(PROX_NV_ITEM >> (8 * i));
    if (qmi_client_send_msg_sync(client, kNvReadMessage, &req, sizeof req, &resp, sizeof resp,
                                 kNvReadTimeoutMs) != 0) {
        puts(kNvReadFail);
        return -1;
    }
    // Assembles the result from its four little-endian bytes. It is printed as a signed value when
    // nonzero.
    const uint32_t result = uint32_t{resp.result[0]} | uint32_t{resp.result[1]} << 8 |
                            uint32_t{resp.result[2]} << 16 | uint32_t{resp.result[3]} << 24;
    if (result != 0) {
        printf(kNvResultFail, static_cast<int32_t>(result));
        return -1;
    }
    // When data_valid is anything other than 1, the call still succeeds and returns 0, but *t is
    // left as it was.
    if (resp.data_valid == 1) {
        printf(kNvData, resp.high[0], resp.high[1], resp.g_or_low_lsb, resp.p_or_low_msb);
        // For example, high bytes 0x10 and 0x02 give 0x0210, which is 528.
        t->h = static_cast<uint16_t>(resp.high[0] | resp.high[1] << 8);
        t->g = resp.g_or_low_lsb;
        t->p = resp.p_or_low_msb;
    }
    puts(kNvReadEnd);
    return 0;
}

}  // namespace proxcal
