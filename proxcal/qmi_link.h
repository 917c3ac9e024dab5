// The QMI connection to the modem's NV service: brought up once, torn down
// once, whatever happened in between.
#pragma once

#include <stdint.h>

#include "qmi/qmi_client.h"

namespace proxcal {

// What the teardown releases; the service object and the version the
// bring-up asks for are needed by no later step.
struct QmiConnection {
    int32_t qmi_handle;      // from qmi_init; -1 = failure
    qmi_client_type client;  // 0 = none
};

// Clears *c and brings up QMI and a client of the NV service on "rmnet0",
// asking for the service's version as the modem expects: qmi_init is tried
// up to three times, a second apart. A failed step ends the bring-up there;
// c then shows what was set up (client 0 when none).
void proxcal_qmi_up(QmiConnection* c);

// Releases the client if there is one, then QMI with the stored handle.
void proxcal_qmi_down(QmiConnection* c);

}  // namespace proxcal
