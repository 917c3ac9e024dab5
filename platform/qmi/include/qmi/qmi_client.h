/*
 * The modem's QMI client calls that proxcal makes, with the vendor library's
 * argument orders. On the handset they come from the vendor's closed
 * libraries; on a host, from the stand-in built beside this header
 * (libqmi.so), which answers them from a simulated NV store.
 */
#ifndef QMI_QMI_CLIENT_H
#define QMI_QMI_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A service's description, handed from the service-object call to the
 * client calls; opaque. */
typedef void* qmi_idl_service_object_type;

/* A client connection to one service; 0 is no connection. */
typedef uint32_t qmi_client_type;

/* A service's version as its client sees it. */
typedef struct {
    uint32_t major;
    uint32_t minor;
} qmi_service_version_info;

/* Told of the QMI subsystem's events (may be null). */
typedef void (*qmi_sys_event_handler)(int event, void* event_data, void* user_data);

/* Told of a service's indications (may be null). */
typedef void (*qmi_client_ind_cb)(qmi_client_type client, unsigned int msg_id, void* ind,
                                  unsigned int ind_len, void* user_data);

/* Results of the client calls. */
enum {
    QMI_NO_ERR = 0,
    QMI_INTERNAL_ERR = -1,     /* bad argument, unknown handle or message */
    QMI_SERVICE_ERR = -2,      /* the service is not reachable */
    QMI_TIMEOUT_ERR = -3,      /* no response within the time-out */
    QMI_PORT_NOT_OPEN_ERR = -5 /* QMI is not initialised or the port is unknown */
};

/* Library: libqmi.so */
/* Brings up the QMI subsystem. Returns a handle (>= 0), or -1 on failure. */
int qmi_init(qmi_sys_event_handler handler, void* user_data);

/* Ends what qmi_init brought up. Returns 0, or a negative QMI error. */
int qmi_release(int qmi_handle);

/* The service object of the vendor's service with this major and minor
 * version, built by the given IDL tool version; null when unknown. */
qmi_idl_service_object_type vs_get_service_object_internal_v01(int32_t major, int32_t minor,
                                                               int32_t tool_version);

/* Connects a client to service on the port dev_id and stores its handle in
 * *user_handle. Returns 0, or a negative QMI error (nothing is stored). */
int qmi_client_init(const char* dev_id, qmi_idl_service_object_type service,
                    qmi_client_ind_cb ind_cb, void* ind_cb_data, qmi_client_type* user_handle);

/* Fills *version with the version of service on the port dev_id. Returns 0
 * or a negative QMI error. */
int qmi_client_get_service_version(const char* dev_id, qmi_idl_service_object_type service,
                                   qmi_service_version_info* version);

/* Sends a request and waits up to timeout_ms for its response, which is
 * decoded into resp. Returns 0 when the response was received and decoded,
 * or a negative QMI error. */
int qmi_client_send_msg_sync(qmi_client_type user_handle, unsigned int msg_id, void* req,
                             unsigned int req_len, void* resp, unsigned int resp_len,
                             unsigned int timeout_ms);

/* Disconnects a client. Returns 0 or a negative QMI error. */
int qmi_client_release(qmi_client_type user_handle);

#ifdef __cplusplus
}
#endif

#endif /* QMI_QMI_CLIENT_H */
