#include "qmi_link.h"

#include <unistd.h>

#include "contract.h"

namespace proxcal {

void proxcal_qmi_up(QmiConnection* c) {
    *c = QmiConnection{};
    c->qmi_handle = qmi_init(nullptr, nullptr);
    for (int calls = 1; c->qmi_handle == -1 && calls < kQmiInitCalls; ++calls) {
        sleep(1);
        c->qmi_handle = qmi_init(nullptr, nullptr);
    }
    if (c->qmi_handle == -1) return;

    c->service = vs_get_service_object_internal_v01(kNvServiceMajor, kNvServiceMinor, kNvServiceIdlTool);
    if (qmi_client_init(kQmiPort, c->service, nullptr, nullptr, &c->client) != 0) {
        // Whatever a failed call left in the handle is not a client to release.
        c->client = 0;
        return;
    }
    qmi_client_get_service_version(kQmiPort, c->service, &c->version);
    c->ready = 1;
}

void proxcal_qmi_down(QmiConnection* c) {
    if (c->ready != 0) c->ready = 0;
    if (c->client != 0) {
        qmi_client_release(c->client);
        c->client = 0;
    }
    qmi_release(c->qmi_handle);
}

}  // namespace proxcal
