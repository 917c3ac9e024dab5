// The card's side of authentication: what a USIM or GSM SIM answers, from
// its key material and its record of accepted sequence numbers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "modem/sim.h"

namespace modem::detail {

struct CardAnswer {
    int32_t status;                 // GSDI status of the confirmation
    std::vector<uint8_t> response;  // the card's response bytes
};

// AUTHENTICATE in the 3G context: DB with RES, CK, IK (and Kc when service
// 27 is on) when AUTN's MAC is right and its SQN fresh (above the highest
// accepted, which then moves up); DC with AUTS when the MAC is right but the
// SQN is not fresh; status 12 when the MAC is wrong.
CardAnswer authenticate_3g(Card& card, const uint8_t rand[16], const uint8_t autn[16]);
// AUTHENTICATE in the GSM context: 04 SRES 08 Kc, SRES by c2 and Kc by c3.
CardAnswer authenticate_gsm(const Card& card, const uint8_t rand[16]);
// RUN GSM ALGORITHM: SRES (4 bytes) then Kc (8 bytes), same derivation.
CardAnswer run_gsm_algorithm(const Card& card, const uint8_t rand[16]);
// The first four bytes of the USIM service table.
std::array<uint8_t, 4> service_table(const Card& card);

}  // namespace modem::detail
