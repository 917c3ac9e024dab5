// The QMI connection to the modem's NV service: brought up once, torn down
// once, whatever happened in between.
#pragma once

#include <stdint.h>

#include "qmi/qmi_client.h"

namespace proxcal {

struct QmiConnection {
    int32_t qmi_handle;                   // from qmi_init; -1 = failure
    qmi_idl_service_object_type service;  // the NV service's object
    qmi_client_type client;               // 0 = none
    qmi_service_version_info version;     // asked for, not used
    uint32_t ready;                       // 1 after a successful client set-up
};

// Clears *c and brings up QMI and a client of the NV service on "rmnet0":
// qmi_init is tried up to three times, a second apart. A failed step ends
// the bring-up there; c then shows what was set up (client 0 when none).
void proxcal_qmi_up(QmiConnection* c);

// Releases the client if there is one, then QMI with the stored handle.
void proxcal_qmi_down(QmiConnection* c);

}  // namespace proxcal
