// libgsdi_exp: GSDI, answered by the simulated card.
#include "../requests.h"
#include "modem/sim.h"
#include "modem/vendor/gsdi.h"
#include "modem/vendor/oncrpc.h"

extern "C" {

int gsdi_expcb_app_init(void) {
    return 0;
}
// Returns 1, or 0 while a ProbeFails switch covering this probe has uses left, consuming one.
int gsdi_exp_null(void) {
    return modem::probe(modem::Op::kGsdiProbe);
}
int gsdi_init(int) {
    return 0;
}

int gsdi_get_card_mode(int32_t* card_mode) {
    return modem::detail::get_card_mode(card_mode);
}

// The callback thread later copies SRES and Kc into sres and kc just before calling cb on success,
// so both buffers must outlive this call.
int gsdi_run_gsm_algorithm(const uint8_t* rand, uint8_t* sres, uint8_t* kc, uint32_t client_ref,
                           gsdi_async_cb cb) {
    return modem::detail::run_gsm_algorithm(rand, sres, kc, client_ref, cb);
}

int gsdi_usim_authentication(const uint8_t* rand, int32_t rand_len, const uint8_t* autn,
                             int32_t autn_len, int32_t context, int32_t, uint32_t client_ref,
                             gsdi_async_cb cb) {
    return modem::detail::usim_authentication(rand, rand_len, autn, autn_len, context, client_ref,
                                              cb);
}

// Unnamed arguments are ignored; cb must be null, as only a synchronous read of at most 4 bytes of
// the USIM service table succeeds.
int gsdi_sim_read(int32_t file, int32_t, int32_t, const uint8_t*, int32_t, uint8_t* data,
                  int32_t data_len, int32_t, int32_t* rec_num_accessed, uint32_t,
                  gsdi_async_cb cb) {
    if (rec_num_accessed) *rec_num_accessed = 0;
    return modem::detail::sim_read(file, data, data_len, cb);
}

}  // extern "C"
