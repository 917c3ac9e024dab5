/*
 * Brings up QMI and an NV service client in order, recording each result in a QmiConnection, and
 * tears them down in reverse. Teardown relies on client being 0 when no client was made, and it
 * releases the QMI handle even when that handle is -1.
 */
#include "qmi_link.h"

#include <unistd.h>

#include "contract.h"

namespace proxcal {

void proxcal_qmi_up(QmiConnection* c) {
    *c = QmiConnection{};
    c->qmi_handle = qmi_init(nullptr, nullptr);
    // calls counts the qmi_init calls made so far, so three calls bring two sleeps.
    for (int calls = 1; c->qmi_handle == -1 && calls < kQmiInitCalls; ++calls) {
        sleep(1);
        c->qmi_handle = qmi_init(nullptr, nullptr);
    }
    if (c->qmi_handle == -1) return;

    const qmi_idl_service_object_type service =
        vs_get_service_object_internal_v01(kNvServiceMajor, kNvServiceMinor, kNvServiceIdlTool);
    if (qmi_client_init(kQmiPort, service, nullptr, nullptr, &c->client) != 0) {
        // Whatever a failed call left in the handle is not a client to release.
        c->client = 0;
        return;
    }
    qmi_service_version_info version{};
    qmi_client_get_service_version(kQmiPort, service, &version);
}

void proxcal_qmi_down(QmiConnection* c) {
    if (c->client != 0) {
        qmi_client_release(c->client);
        c->client = 0;
    }
    qmi_release(c->qmi_handle);
}

}  // namespace proxcal
