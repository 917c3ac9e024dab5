// The modem's request handling, which the vendor-named libraries forward to.
#pragma once

#include <optional>
#include <string>

#include "modem/vendor/gsdi.h"
#include "modem/vendor/mmgsdi.h"

namespace modem::detail {

// A whole text file, or nullopt when it cannot be read.
std::optional<std::string> read_text(const std::string& path);

int get_card_mode(int32_t* card_mode);
int run_gsm_algorithm(const uint8_t* rand, uint8_t* sres, uint8_t* kc, uint32_t client_ref,
                      gsdi_async_cb cb);
int usim_authentication(const uint8_t* rand, int32_t rand_len, const uint8_t* autn,
                        int32_t autn_len, int32_t context, uint32_t client_ref, gsdi_async_cb cb);
int sim_read(int32_t file, uint8_t* data, int32_t data_len, gsdi_async_cb cb);
int client_id_reg(mmgsdi_callback_type cb, uint32_t client_ref);
int read_transparent(uint64_t client_id, int32_t slot, int32_t file, mmgsdi_callback_type cb,
                     uint32_t client_ref);

}  // namespace modem::detail
