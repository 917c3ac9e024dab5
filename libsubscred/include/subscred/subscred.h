/*
 * libsubscred: SIM/USIM access for an EAP-SIM/EAP-AKA client.
 *
 * Call UwCard_init once, then SIMAuth, USIMAuth and eap_get_imsi. Calls are
 * served one at a time: a call made while another is in progress (from any
 * thread) fails at once with -1 and does not disturb the one in progress.
 * Every call blocks until the modem answers or its time-out expires (2 s for
 * a GSM SIM run, 1 s otherwise).
 */
#ifndef SUBSCRED_SUBSCRED_H
#define SUBSCRED_SUBSCRED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Brings up the modem's card-access services and registers this client.
 * Failures are only logged; the client identifier arrives asynchronously. */
void UwCard_init(void);

/* GSM authentication: RAND (16 bytes) in; SRES (4 bytes) and Kc (8 bytes)
 * out. Returns 0, or -1 on any failure (outputs then hold the module's
 * last values after a failed answer, and are untouched otherwise). */
int32_t SIMAuth(const uint8_t* rand, uint8_t* kc, uint8_t* sres);

/* UMTS AKA: RAND and AUTN (16 bytes each) in; IK, CK (16 bytes), RES (up
 * to 16 bytes, length in *res_len) and, when the card offers GSM access,
 * Kc (8 bytes, *kc_valid 1) out. Returns 0; -2 on a synchronisation
 * failure with AUTS (14 bytes) in auts and its length in *res_len; -1 on a
 * failure; or the modem's non-zero refusal code. */
int32_t USIMAuth(const uint8_t* rand, const uint8_t* autn, uint8_t* ik, uint8_t* ck, uint8_t* res,
                 uint8_t* auts, uint8_t* kc, uint16_t* res_len, uint8_t* kc_valid);

/* The IMSI as digit characters (not terminated) in imsi (at least 20
 * bytes) and their count in *imsi_len. Returns 0 when a non-empty IMSI was
 * delivered, else -1. */
int32_t eap_get_imsi(char* imsi, int32_t* imsi_len);

#ifdef __cplusplus
}
#endif

#endif
