// What reaches the system log: the exact lines of a run, and never Kc, CK
// or IK in any form a log reader could put back together.
#include <cstdio>

#include "fixture.h"
#include "milenage/hex.h"

namespace subscred_test {
namespace {

using modem::CardKind;

// Each overload formats one log line the way the library writes it, into a 128-byte buffer that is
// ample for a label and one byte.
std::string fmt(const char* format, unsigned a) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}
std::string fmt(const char* format, int i, unsigned a) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, i, a);
    return buf;
}

// The dereference assumes the text is valid hex, which holds for the test sets' fields.
std::vector<uint8_t> bytes(const char* text) {
    return *milenage::from_hex(text);
}

// The whole log is compared: one line per RAND byte and per SRES byte, in uppercase hex. Nothing
// of Kc appears.
TEST_F(Subscred, GsmSimRunLogsRandAndSresOnly) {
    const TestSet& t = kTestSets[0];
    start(card_of(t, CardKind::kGsmSim));
    ASSERT_EQ(sim_auth(bytes16(t.rand)).rc, 0);
    std::vector<std::string> want{"UwSim: ENTER SIMAuth gsdi_card_mode is 2\n"};
    for (uint8_t b : bytes(t.rand)) want.push_back(fmt("UwSim: RAND = 0X%X", b));
    want.push_back("UwSim: gsdi_card_mode is 2 ");
    want.push_back("UwSim: ENTER eap_sim_aka_umei_sim_algo_ret_sip_cb \n");
    want.push_back("UwSim: GSM authentication algorithm before memcpy!");
    for (uint8_t b : bytes(t.sres)) want.push_back(fmt("UwSim: SRES = 0X%X", b));
    EXPECT_EQ(log_texts(), want);
}

// The expected prefix is compared line for line. It is followed by 14 AUTS lines whose values are
// not checked, then one SRES-labelled line per RES byte (8 here), which gives the size check want
// + 14 + 8.
TEST_F(Subscred, AkaRunLogsRandAutnAutsAndResOnly) {
    const TestSet& t = kTestSets[1];
    start(card_of(t, CardKind::kUsim));
    ASSERT_EQ(usim_auth(bytes16(t.rand), bytes16(t.autn)).rc, 0);
    std::vector<std::string> want{"UwSim: gsdi_card_mode is 1 ", "UwSim: ENTER USIMAuth \n",
                                  "qorvin: USIMAuth: CardMode= 0x1 \n"};
    int i = 0;
    for (uint8_t b : bytes(t.rand))
        want.push_back(fmt("qorvin: USIMAuth: RAND[%d] = 0x%x \n", i++, b));
    i = 0;
    for (uint8_t b : bytes(t.autn))
        want.push_back(fmt("qorvin: USIMAuth: AUTN[%d] = 0x%x \n", i++, b));
    for (const char* line :
         {"UwSim: ENTER eap_sim_aka_umei_aka_algo_cb_sip \n",
          "UwSim: EAP-AKA: USIM authentication algorithm before memcpy!",
          "UwSim: EAP-AKA auth_cnf->data[0] = 0Xdb", "UwSim: 3G RES length (8)",
          "UwSim: 3G CK  length (16)", "UwSim: 3G IK length (16)",
          "MM is able to read USIM SO Table", "qorvin: auth_usim_so_buffer[3] = 0x4",
          "UwSim: EAP-SIM-AKA-UME: USIM Algo CB - success"})
        want.push_back(line);
    const auto got = log_texts();
    ASSERT_EQ(got.size(), want.size() + 14 + 8);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())),
              want);
    for (size_t k = 0; k < 14; ++k)
        EXPECT_EQ(got[want.size() + k].rfind("UwSim: AUTS = 0X", 0), 0u);
    std::vector<std::string> res;
    for (uint8_t b : bytes(t.res)) res.push_back(fmt("UwSim: SRES = 0X%X", b));
    EXPECT_EQ(std::vector<std::string>(got.end() - 8, got.end()), res);
}

// Every byte value the log shows, in order, read from its hex numbers.
std::vector<uint8_t> logged_bytes(const std::vector<std::string>& lines) {
    // Takes the hex number after the last 'x' or 'X' when that letter follows a '0'. For example,
    // "qorvin: USIMAuth: RAND[3] = 0x1f \n" gives 0x1F. Lines without such a number are skipped.
    std::vector<uint8_t> out;
    for (const auto& l : lines) {
        const auto at = l.find_last_of("xX");
        if (at == std::string::npos || at == 0 || l[at - 1] != '0') continue;
        unsigned v = 0;
        if (std::sscanf(l.c_str() + at + 1, "%x", &v) == 1) out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// This is true when needle occurs as consecutive bytes in hay, so a key split across adjacent log
// lines is still caught.
bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// For each test set and card kind, the log of a SIM run and, on a USIM, of an AKA run and its
// replay is searched for the first and last four bytes of Kc, CK and IK as a byte run, and for any
// key label. The replay returns -2, so that path's AUTS lines are searched too.
TEST_F(Subscred, KeysNeverReachTheLog) {
    for (const TestSet& t : kTestSets) {
        for (const auto kind : {CardKind::kGsmSim, CardKind::kUsim}) {
            start(card_of(t, kind));
            ASSERT_EQ(sim_auth(bytes16(t.rand)).rc, 0);
            if (kind == CardKind::kUsim) {
                ASSERT_EQ(usim_auth(bytes16(t.rand), bytes16(t.autn)).rc, 0);
                ASSERT_EQ(usim_auth(bytes16(t.rand), bytes16(t.autn)).rc, -2);  // replayed
                modem::add_fault({modem::Fault::kKcLength, 7, 1});
                modem::add_fault({modem::Fault::kRefuse, 1, 1, modem::Op::kSimRead});
            }
            const auto lines = log_texts();
            const auto seen = logged_bytes(lines);
            // At least the 16 RAND bytes must be parsed, or the key search would pass on an empty
            // list.
            ASSERT_GT(seen.size(), 16u);  // RAND at least
            for (const char* key : {t.kc, t.ck, t.ik}) {
                const auto k = bytes(key);
                EXPECT_FALSE(contains(seen, std::vector<uint8_t>(k.begin(), k.begin() + 4))) << key;
                EXPECT_FALSE(contains(seen, std::vector<uint8_t>(k.end() - 4, k.end()))) << key;
            }
            for (const auto& l : lines) {
                EXPECT_EQ(l.find("KC ="), std::string::npos) << l;
                EXPECT_EQ(l.find("CK ="), std::string::npos) << l;
                EXPECT_EQ(l.find("IK ="), std::string::npos) << l;
            }
        }
    }
}

}  // namespace
}  // namespace subscred_test
