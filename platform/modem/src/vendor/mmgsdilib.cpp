// libmmgsdilib: MMGSDI, answered by the simulated card.
#include "../requests.h"
#include "modem/sim.h"
#include "modem/vendor/mmgsdi.h"
#include "modem/vendor/oncrpc.h"

extern "C" {

int mmgsdilibcb_app_init(void) {
    return 0;
}
int mmgsdilib_null(void) {
    return modem::probe(modem::Op::kMmgsdiProbe);
}

int mmgsdi_client_id_reg(mmgsdi_callback_type cb, uint32_t client_ref) {
    return modem::detail::client_id_reg(cb, client_ref);
}

// The two unnamed arguments are ignored; only the IMSI file on slot 1, asked for by the client id
// the card hands out at registration, reads successfully, and other reads reach cb with a nonzero
// status.
int mmgsdi_read_transparent(uint64_t client_id, int32_t slot, int32_t file, int32_t, int32_t,
                            mmgsdi_callback_type cb, uint32_t client_ref) {
    return modem::detail::read_transparent(client_id, slot, file, cb, client_ref);
}

}  // extern "C"
