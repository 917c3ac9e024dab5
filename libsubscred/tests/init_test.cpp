// Bring-up and client registration.
#include "fixture.h"

namespace subscred_test {
namespace {

TEST_F(Subscred, BringUpRegistersWithReferenceZeroAndRefreshesTheCardMode) {
    modem::reset(card_of(kTestSets[0], modem::CardKind::kGsmSim));
    log_.clear();
    UwCard_init();
    ASSERT_TRUE(modem::wait_idle(5000));
    const auto reg = last_request(modem::Op::kClientReg);
    EXPECT_EQ(reg.client_ref, 0u);
    const auto t = log_texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t.front(), "UwSim: UwCard_init");
    EXPECT_TRUE(logged("UwSim: gsdi_card_mode is 2 "));
    EXPECT_TRUE(logged("UwSim: enter eap_sim_client_call_sip status is 0 ....0 is SUCC"));
    EXPECT_TRUE(logged("UwSim: eap_sim_client_call_sip: cnf_eap = 0x0,status = 0x0\n "));
    // The identifier it stored is the one the next read carries.
    get_imsi();
    EXPECT_EQ(last_request(modem::Op::kReadTransparent).client_id, modem::card().client_id);
}

TEST_F(Subscred, RegistrationThatCannotBeCopiedKeepsTheIdentifier) {
    start(card_of(kTestSets[0], modem::CardKind::kUsim));
    mmgsdi_cnf_type cnf{};
    cnf.client_id_reg_cnf.client_id = 0x1234;
    eap_sim_client_call_sip(0, 2, &cnf);  // a type the library does not know
    eap_sim_client_call_sip(3, MMGSDI_CLIENT_ID_REG_CNF, nullptr);
    EXPECT_TRUE(logged("UwSim: eap_sim_client_call_sip, Null cmd_cb_params_ptr\n"));
    EXPECT_EQ(get_imsi().rc, 0);
    EXPECT_EQ(last_request(modem::Op::kReadTransparent).client_id, modem::card().client_id);
    // Whatever its status, a copied registration is stored.
    eap_sim_client_call_sip(9, MMGSDI_CLIENT_ID_REG_CNF, &cnf);
    get_imsi();
    EXPECT_EQ(last_request(modem::Op::kReadTransparent).client_id, 0x1234u);
}

// Each remote service that does not answer its null procedure is named in
// the log; bring-up goes on regardless and the card still serves.
TEST_F(Subscred, EachServiceThatDoesNotAnswerItsProbeIsLogged) {
    const std::pair<modem::Op, const char*> probes[] = {
        {modem::Op::kGsdiProbe, "UwSim: UwCard_init :gsdi_exp_null:  NULL"},
        {modem::Op::kMmgsdiProbe, "UwSim: UwCard_init :mmgsdilib RPC calls are not working!"},
        {modem::Op::kWmsProbe, "UwSim: UwCard_init :wms null"},
        {modem::Op::kNvProbe, "UwSim: UwCard_init :nv null"},
    };
    for (const auto& [failing, message] : probes) {
        modem::reset(card_of(kTestSets[0], modem::CardKind::kUsim));
        modem::add_fault({modem::Fault::kProbeFails, 0, 1, failing});
        log_.clear();
        UwCard_init();
        ASSERT_TRUE(modem::wait_idle(5000));
        for (const auto& [op, text] : probes) EXPECT_EQ(logged(text), op == failing) << text;
        EXPECT_EQ(get_imsi().rc, 0) << message;
    }
    modem::reset(card_of(kTestSets[0], modem::CardKind::kUsim));
    modem::add_fault({modem::Fault::kProbeFails});
    log_.clear();
    UwCard_init();
    ASSERT_TRUE(modem::wait_idle(5000));
    for (const auto& probe : probes) EXPECT_TRUE(logged(probe.second)) << probe.second;
}

}  // namespace
}  // namespace subscred_test
