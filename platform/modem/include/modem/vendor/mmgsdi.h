/*
 * MMGSDI: the modem's multi-mode SIM interface (client registration and
 * file access by client identifier).
 */
#ifndef MODEM_VENDOR_MMGSDI_H
#define MODEM_VENDOR_MMGSDI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Confirmation types (mmgsdi_cnf_enum_type). */
enum {
    MMGSDI_CLIENT_ID_REG_CNF = 0,
    MMGSDI_CLIENT_EVT_REG_CNF = 1,
    MMGSDI_READ_CNF = 4,
    MMGSDI_WRITE_CNF = 5,
    MMGSDI_SESSION_OPEN_CNF = 19,
    MMGSDI_SESSION_CLOSE_CNF = 20,
    MMGSDI_SEND_APDU_CNF = 24,
    MMGSDI_CARD_STATUS_CNF = 25,
    MMGSDI_REFRESH_CNF = 31,
    MMGSDI_MAX_CNF_ENUM = 32,
};

/* Slots and files of mmgsdi_read_transparent. */
enum {
    MMGSDI_SLOT_1 = 1,
    MMGSDI_USIM_IMSI = 110,
};

/* Data a confirmation carries outside its record. */
typedef struct {
    int32_t data_len;
    uint8_t* data_ptr;
} mmgsdi_data_type;

typedef struct {
    uint64_t client_id; /* 0-7 */
} mmgsdi_client_id_reg_cnf_type;

/* What a read confirmation begins with: whom it answers. */
typedef struct {
    uint64_t client_id;     /* 0-7: the requester's client identifier */
    uint32_t response_type; /* 8-11: the confirmation type */
    int32_t slot_id;        /* 12-15 */
    int32_t status;         /* 16-19: the request's outcome, as the callback's status */
    uint32_t client_data;   /* 20-23: the client reference the request carried */
    uint8_t details[72];    /* 24-95: file and status details */
} mmgsdi_response_header_type;

typedef struct {
    mmgsdi_response_header_type response_header;
    mmgsdi_data_type read_data; /* 96-99 length, 100-103 pointer */
} mmgsdi_read_cnf_type;

typedef struct {
    uint8_t response_header[48];
    mmgsdi_data_type apdu_data; /* 48-51 length, 52-55 pointer */
} mmgsdi_send_apdu_cnf_type;

#define MMGSDI_CNF_SIZE 3152

/* Confirmation record handed to an MMGSDI callback. */
typedef union {
    mmgsdi_client_id_reg_cnf_type client_id_reg_cnf;
    mmgsdi_read_cnf_type read_cnf;
    mmgsdi_send_apdu_cnf_type send_apdu_cnf;
    uint8_t raw[MMGSDI_CNF_SIZE];
} mmgsdi_cnf_type;

#ifdef __cplusplus
static_assert(sizeof(mmgsdi_cnf_type) == MMGSDI_CNF_SIZE, "confirmation record size");
static_assert(sizeof(mmgsdi_response_header_type) == 96, "response header");
static_assert(offsetof(mmgsdi_response_header_type, client_data) == 20, "client reference");
static_assert(offsetof(mmgsdi_read_cnf_type, read_data.data_len) == 96, "read length");
static_assert(offsetof(mmgsdi_send_apdu_cnf_type, apdu_data.data_len) == 48, "APDU length");
#if defined(__arm__)
static_assert(offsetof(mmgsdi_read_cnf_type, read_data.data_ptr) == 100, "read pointer");
static_assert(offsetof(mmgsdi_send_apdu_cnf_type, apdu_data.data_ptr) == 52, "APDU pointer");
#endif
#endif

typedef void (*mmgsdi_callback_type)(int32_t status, uint32_t cnf, const mmgsdi_cnf_type* cnf_ptr);

/* Library: libmmgsdilib.so */
/* Registers a client; the callback later receives MMGSDI_CLIENT_ID_REG_CNF
 * with the client identifier. */
int mmgsdi_client_id_reg(mmgsdi_callback_type cb, uint32_t client_ref);

/* Reads a transparent file (req_len 0: all of it). 0: accepted, cb is
 * called once later with MMGSDI_READ_CNF; non-zero: refused. */
int mmgsdi_read_transparent(uint64_t client_id, int32_t slot, int32_t file, int32_t offset,
                            int32_t req_len, mmgsdi_callback_type cb, uint32_t client_ref);

#ifdef __cplusplus
}
#endif

#endif
