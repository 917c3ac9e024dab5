// An authentication centre for tests: answers an EAP server's requests for
// GSM triplets and UMTS vectors in the server's text protocol (one request
// per datagram, IMSI in decimal, every other field in lower-case hex):
//
//   SIM-REQ-AUTH <IMSI> <max_chal>
//     -> SIM-RESP-AUTH <IMSI> <Kc>:<SRES>:<RAND> ... | SIM-RESP-AUTH <IMSI> FAILURE
//   AKA-REQ-AUTH <IMSI>
//     -> AKA-RESP-AUTH <IMSI> <RAND> <AUTN> <IK> <CK> <RES> | AKA-RESP-AUTH <IMSI> FAILURE
//   AKA-AUTS <IMSI> <AUTS> <RAND>
//     -> no answer; on a valid MAC-S the subscriber's SQN becomes the card's.
//
// Vectors come from Milenage; triplets are the GSM-context values of the same
// vector (SRES = c2(RES), Kc = c3(CK, IK)). Every vector advances the
// subscriber's SQN by one.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auc/subscribers.h"
#include "milenage/milenage.h"

namespace auc {

// Fills a fresh RAND.
using RandSource = std::function<milenage::Block()>;

// RANDs from the kernel's random source.
milenage::Block system_rand();

// Deliberate faults, for tests of the peers.
struct Faults {
    bool corrupt_autn_mac = false;  // issue AUTNs whose MAC-A is wrong
};

struct Reply {
    std::optional<std::string> answer;  // text to send back; none for AKA-AUTS and junk
    std::string note;                   // one line for the gateway's log
};

class Centre {
public:
    Centre(const std::vector<SubscriberRecord>& subscribers, RandSource rand, Faults faults = {},
           int max_triplets = 3);

    // Handles one request datagram.
    Reply handle(std::string_view request);

    // The subscriber's current state (nullptr for an unknown IMSI).
    const SubscriberRecord* find(const std::string& imsi) const;

private:
    struct Entry {
        SubscriberRecord record;
        milenage::Subscriber keys;
    };
    // Advances the SQN and returns it; nullopt when the 48-bit space is used up.
    std::optional<milenage::Sqn> next_sqn(Entry& e);
    Reply sim_auth(const std::vector<std::string_view>& words);
    Reply aka_auth(const std::vector<std::string_view>& words);
    Reply aka_auts(const std::vector<std::string_view>& words);

    std::map<std::string, Entry> subscribers_;
    RandSource rand_;
    Faults faults_;
    int max_triplets_;
};

}  // namespace auc
