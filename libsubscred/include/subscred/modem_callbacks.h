/*
 * The rest of libsubscred's exported interface: the callbacks the modem's
 * card-access libraries call on their own thread, the response wait and the
 * MMGSDI confirmation copy.
 */
#ifndef SUBSCRED_MODEM_CALLBACKS_H
#define SUBSCRED_MODEM_CALLBACKS_H

#include <stdint.h>

#include "modem/vendor/gsdi.h"
#include "modem/vendor/mmgsdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's client reference: every asynchronous request carries it,
 * unchanged. The callbacks do not look for it in the answers. */
#define AUTH_CLIENT_REF 183824u

/* MMGSDI client registration: stores the client identifier. */
void eap_sim_client_call_sip(int32_t status, uint32_t cnf, const mmgsdi_cnf_type* cnf_ptr);

/* GSDI answers: GSM SIM run, USIM in the GSM context, USIM AKA. */
void eap_sim_aka_umei_sim_algo_ret_sip_cb(const gsdi_cnf_type* cnf);
void eap_sim_aka_umei_usim_2g_auth_ret_sip_cb(const gsdi_cnf_type* cnf);
void eap_sim_aka_umei_aka_algo_cb_sip(const gsdi_cnf_type* cnf);

/* MMGSDI answer of the IMSI read. */
void eap_get_imsi_command_callback(int32_t status, uint32_t cnf, const mmgsdi_cnf_type* cnf_ptr);

/* Waits up to timeout_ms (monotonic) for the answer of the request in
 * progress. 0 when it came, -1 when the time ran out. Call without the
 * module's lock. */
int32_t auth_linux_wait_for_sig_with_timeout(int32_t timeout_ms);

/* Stores size rounded up to a multiple of 4 in *aligned_size_ptr; 0 for a
 * negative size. */
void qcril_mmgsdi_cal_align_size(int32_t size, uint32_t* aligned_size_ptr);

/* Header of a confirmation copy; the confirmation's bytes follow it, then
 * (types 4 and 24) its embedded data. */
typedef struct {
    uint32_t cnf;     /* confirmation type */
    int32_t status;   /* as passed to the copy */
    uint8_t* cnf_ptr; /* the copied confirmation, right after this header */
} qcril_mmgsdi_cnf_copy_header;

#ifdef __cplusplus
#if defined(__arm__)
static_assert(sizeof(qcril_mmgsdi_cnf_copy_header) == 12, "copy header is 12 bytes");
static_assert(offsetof(qcril_mmgsdi_cnf_copy_header, cnf_ptr) == 8, "pointer at 8");
#endif
#endif

/* Copies a confirmation into one heap block (release it with free). The
 * block's size goes to *size, 0 on failure. Returns null when size is null,
 * cnf_ptr is null, the type is not one the library knows, the embedded data
 * is implausible (negative, more than the type can carry: 256 bytes for a
 * read, 258 for an APDU response; or null with a length), or
 * memory runs out. */
qcril_mmgsdi_cnf_copy_header* qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(int32_t status, uint32_t cnf,
                                                                     const mmgsdi_cnf_type* cnf_ptr,
                                                                     uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif
