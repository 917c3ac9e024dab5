/*
 * GSDI: the modem's generic SIM driver interface (card mode, card files,
 * GSM and USIM authentication).
 */
#ifndef MODEM_VENDOR_GSDI_H
#define MODEM_VENDOR_GSDI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Card modes reported by gsdi_get_card_mode. */
enum {
    GSDI_CARD_USIM = 1,
    GSDI_CARD_GSM = 2,
};

/* Confirmation statuses. */
enum {
    GSDI_SUCCESS = 0,
    GSDI_ERROR = 1,
    GSDI_AUTH_REJECT = 12, /* the card refused the authentication */
};

/* Security contexts of gsdi_usim_authentication. */
enum {
    GSDI_AUTH_CONTEXT_GSM = 0,
    GSDI_AUTH_CONTEXT_3G = 1,
};

/* Files of gsdi_sim_read. */
enum {
    GSDI_USIM_SERVICE_TABLE = 1032,
};

/* Bytes of the card's response a confirmation can carry. */
#define GSDI_MAX_RESPONSE 256

/* Confirmation record handed to a GSDI callback. */
typedef struct {
    uint32_t message_id;             /* 0-3: the request this answers */
    uint32_t client_ref;             /* 4-7: the requester's client reference */
    int32_t status;                  /* 8-11: GSDI_SUCCESS, GSDI_AUTH_REJECT, ... */
    uint8_t slot;                    /* 12: card slot */
    uint8_t reserved[12];            /* 13-24 */
    uint8_t data[GSDI_MAX_RESPONSE]; /* 25...: the card's response */
} gsdi_cnf_type;

#ifdef __cplusplus
static_assert(offsetof(gsdi_cnf_type, status) == 8, "status at bytes 8-11");
static_assert(offsetof(gsdi_cnf_type, data) == 25, "response from byte 25");
#endif

typedef void (*gsdi_async_cb)(const gsdi_cnf_type* cnf);

/* Message ids of the confirmations. */
enum {
    GSDI_RUN_GSM_ALGORITHM_CNF = 1,
    GSDI_USIM_AUTHENTICATION_CNF = 2,
};

/* Library: libgsdi_exp.so */
int gsdi_init(int arg);

/* Stores the card mode and returns 0, or returns non-zero while no card is
 * ready (the mode is then left as it was). */
int gsdi_get_card_mode(int32_t* card_mode);

/* RUN GSM ALGORITHM on a GSM SIM. 0: accepted, cb is called once later on
 * the modem's thread; non-zero: refused, no callback. The sres and kc
 * buffers are the modem's to write until the callback. */
int gsdi_run_gsm_algorithm(const uint8_t* rand, uint8_t* sres, uint8_t* kc, uint32_t client_ref,
                           gsdi_async_cb cb);

/* AUTHENTICATE on a USIM in the given security context. Return as above;
 * the non-zero refusal code says why. */
int gsdi_usim_authentication(const uint8_t* rand, int32_t rand_len, const uint8_t* autn,
                             int32_t autn_len, int32_t context, int32_t reserved,
                             uint32_t client_ref, gsdi_async_cb cb);

/* Reads a card file. With no callback the read completes before the call
 * returns: 0 when data_len bytes are in data. */
int gsdi_sim_read(int32_t file, int32_t index_mode, int32_t rec_num, const uint8_t* search_string,
                  int32_t search_len, uint8_t* data, int32_t data_len, int32_t offset,
                  int32_t* rec_num_accessed, uint32_t client_ref, gsdi_async_cb cb);

#ifdef __cplusplus
}
#endif

#endif
