// Every text this library writes to the system log (tag "T315_sip", error
// priority). EAP clients' maintainers grep for them: keep them verbatim.
#pragma once

namespace subscred::text {

// Bring-up and card mode.
constexpr char kInit[] = "UwSim: UwCard_init";
// UwCard_init logs this and the three texts below when the matching check returns 0. Bring-up
// carries on either way, through gsdi_init and the client registration.
constexpr char kGsdiNull[] = "UwSim: UwCard_init :gsdi_exp_null:  NULL";
constexpr char kMmgsdiNull[] = "UwSim: UwCard_init :mmgsdilib RPC calls are not working!";
constexpr char kWmsNull[] = "UwSim: UwCard_init :wms null";
constexpr char kNvNull[] = "UwSim: UwCard_init :nv null";
// auth_update_card_mode logs this when the mode query returns non-zero. The stored mode is still
// overwritten with the local, which starts as the previously stored mode.
constexpr char kNotReady[] = "UwSim: SIM/USIM/RUIM module not ready yet ";
// Takes the mode as an int: 1 for a USIM, 2 for a GSM SIM, and 0 before any refresh.
constexpr char kCardMode[] = "UwSim: gsdi_card_mode is %d ";

// Client registration.
constexpr char kRegEnter[] = "UwSim: enter eap_sim_client_call_sip status is %d ....0 is SUCC";
// The first %x takes the confirmation type and the second the same status as above, passed as
// unsigned. The embedded newline and the trailing space belong to the grepped text.
constexpr char kRegCnf[] = "UwSim: eap_sim_client_call_sip: cnf_eap = 0x%x,status = 0x%x\n ";
// Logged when the confirmation copy comes back null or with size 0. The stored client identifier
// then keeps its earlier value.
constexpr char kRegNull[] = "UwSim: eap_sim_client_call_sip, Null cmd_cb_params_ptr\n";

// Confirmation copy.
constexpr char kAlignNull[] = "UwSim: qcril_mmgsdi_cal_align_size null aligned_size_ptr";
constexpr char kCopySizeNull[] = "UwSim: data_ptr NULL in qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf";
constexpr char kCopyCnfNull[] = "UwSim: cnf_ptr NULL in qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf";
constexpr char kCopyAllocFailed[] = "UwSim: out_ptr alloc failed";
// The only copy text with an argument: the offending length, as an int.
constexpr char kCopyBadData[] =
    "UwSim: bad data length %d in qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf";

// The hand-over.
constexpr char kBusy[] = "UwSim: request refused, another request is in progress";
// awaits logs this when no request waits, when the waiting request's answer is already in, or when
// the answer is of another kind than the one awaited.
constexpr char kStale[] = "UwSim: dropped an answer that is not the awaited request's";
// awaits logs this when the response bytes equal one of the last eight remembered answers of the
// same kind that was taken for a different RAND.
constexpr char kRepeat[] = "UwSim: dropped a repeat of an earlier answer";
constexpr char kBadArgument[] = "UwSim: %s: null argument";

// GSM authentication.
constexpr char kSimEnter[] = "UwSim: ENTER SIMAuth gsdi_card_mode is %d\n";
constexpr char kSimRand[] = "UwSim: RAND = 0X%X";
constexpr char kSimGsmRefused[] = "UwSim: SIMAuth GSM SIM authentication could not be completed";
// Despite the GSM wording, the AKA tests also expect this text when no answer comes before the
// wait ends.
constexpr char kTimeExpired[] = "qorvin: SIMAuth GSM SIM authentication time expired";
constexpr char kSim3gRefused[] = "UwSim: SIMAuth 3G SIM authentication could not be completed";
// USIMAuth also logs this on a GSM SIM, where the tests expect it with mode 2.
constexpr char kWrongMode[] = "UwSim: SIMAuth WRONG GSDI CARD MODE gsdi_card_mode is %d";
constexpr char kSres[] = "UwSim: SRES = 0X%X";
constexpr char kGsmCbEnter[] = "UwSim: ENTER eap_sim_aka_umei_sim_algo_ret_sip_cb \n";
constexpr char kGsmCbFailed[] = "UwSim: GSM authentication algorithm failed!";
constexpr char kGsmCbCopy[] = "UwSim: GSM authentication algorithm before memcpy!";
constexpr char kCtxCbEnter[] = "UwSim: ENTER eap_sim_aka_umei_usim_2g_auth_ret_sip_cb \n";
constexpr char kCtxCbInvalid[] = "UwSim: Invalid Input Parameter";
constexpr char kCtxCbFailed[] = "UwSim: SIM Algo Failed";
constexpr char kCtxCbBadSres[] = "UwSim: SIM Algo Failed - Invalid SRES";
constexpr char kCtxCbBadKc[] = "UwSim: SIM Algo Failed - Invalid KC";
constexpr char kCtxCbSuccess[] = "UwSim: SIM Algo CB 3G ctx- success";

// AKA.
constexpr char kAkaEnter[] = "UwSim: ENTER USIMAuth \n";
constexpr char kAkaMode[] = "qorvin: USIMAuth: CardMode= 0x%x \n";
constexpr char kAkaRand[] = "qorvin: USIMAuth: RAND[%d] = 0x%x \n";
constexpr char kAkaAutn[] = "qorvin: USIMAuth: AUTN[%d] = 0x%x \n";
// Takes the modem's refusal code. A refusal of 5 logs as "wrong result 5", and the call returns
// that same code.
constexpr char kAkaRefused[] = "UwSim: EAP-AKA: eap_aka_umts_authEx get wrong result %d";
constexpr char kAuts[] = "UwSim: AUTS = 0X%X";
constexpr char kAkaCbEnter[] = "UwSim: ENTER eap_sim_aka_umei_aka_algo_cb_sip \n";
constexpr char kAkaCbInvalid[] = "UwSim: EAP-AKA Error: Invalid Input Parameter";
constexpr char kAkaCbCopy[] = "UwSim: EAP-AKA: USIM authentication algorithm before memcpy!";
constexpr char kAkaCbReject[] = "UwSim: EAP-SIM-AKA-UME: USIM Algo CB - Auth Reject";
constexpr char kAkaCbFailed[] = "UwSim: EAP-SIM-AKA-UME: USIM Algo CB - failed";
// %x prints lowercase after the literal uppercase X, so an unknown tag 0xAA logs as 0Xaa.
constexpr char kAkaCbTag[] = "UwSim: EAP-AKA auth_cnf->data[0] = 0X%x";
constexpr char kAkaCbSync1[] = "UwSim: data[0] == AUTH_SYNCH_FAILURE";
constexpr char kAkaCbSync2[] = "UwSim: EAP-SIM-AKA-UME: USIM Algo CB - sync failure";
constexpr char kAkaCbAutsLen[] = "UwSim: 3G AUTS length (%d)";
constexpr char kAkaCbResLen[] = "UwSim: 3G RES length (%d)";
// Takes the RES length the card reported. 17, one above the 16-byte field, logs as (17).
constexpr char kAkaCbBadRes[] = "UwSim: Invalid 3G RES length (%d)";
// There are two spaces before "length" here and in the CK error below, and tests match them
// verbatim.
constexpr char kAkaCbCkLen[] = "UwSim: 3G CK  length (%d)";
constexpr char kAkaCbBadCk[] = "UwSim: Invalid 3G CK  length (%d)";
constexpr char kAkaCbIkLen[] = "UwSim: 3G IK length (%d)";
constexpr char kAkaCbBadIk[] = "UwSim: Invalid 3G IK length (%d)";
constexpr char kAkaCbTable[] = "MM is able to read USIM SO Table";
// Takes the fourth byte of the service table read. A card without the GSM-access service logs 0x0,
// and the run then gives no Kc.
constexpr char kAkaCbTableByte[] = "qorvin: auth_usim_so_buffer[3] = 0x%x";
// Logged when the Kc length is not 8, including 0 when the answer carries no Kc field. The run
// still succeeds, with Kc zero and not valid.
constexpr char kAkaCbBadKc[] = "UwSim: Invalid 3G KC length (%d)";
constexpr char kAkaCbSuccess[] = "UwSim: EAP-SIM-AKA-UME: USIM Algo CB - success";

// IMSI.
constexpr char kImsiEnter[] = "eap_get_imsi";
constexpr char kImsiRead[] = "tttkkk mmgsdi_read_transparent to get IMSI";
constexpr char kImsiReadStatus[] = "tttkkk mmgsdi_read_transparent status is %d ";
constexpr char kImsiReadFailure[] = "tttkkk SIM/USIM IMSI read failure  ";
constexpr char kImsiFailed[] = "eap_get_imsi, Failed to get IMSI from SIM";
constexpr char kImsiExpired[] = "eap_get_imsi, get imsi time expired";
// Takes the stored IMSI length as an int.
constexpr char kImsiLength[] = "eap_get_imsi, eap_imsi_length = %d ";
// Takes one character. The leading and trailing spaces are part of the text.
constexpr char kImsiChar[] = " IMSI is %c ";
constexpr char kImsiCbName[] = "eap_get_imsi_command_callback";
constexpr char kImsiCbEnter[] = "tttkkk enter eap_get_imsi_command_callback";
constexpr char kImsiCbCnf[] = "%s: cnf_eap = %d, status = %d ";
constexpr char kImsiCbFailure[] = "tttkkk CB SIM/USIM IMSI read failure  ";
constexpr char kImsiCbNull[] = "%s, Null cmd_cb_params_ptr\n";
constexpr char kImsiCbCnfName[] = "tttkkk  mmgsdi_common_get_imsi_cnf()";
constexpr char kImsiCbNoMemory[] = "%s: memory allocation failed\n";
constexpr char kImsiCbByte[] = "IMSI[%d] src=%4x, dst=";
constexpr char kImsiCbSuccess[] = "tttkkk get IMSI SUCC: %s , imsi_len = %d";
// Takes the function name and the confirmation type, as unsigned.
constexpr char kImsiCbWrongType[] = "%s: not a read confirmation (type %u)";
// Takes the function name and the decoded digit count. Fewer than 6 digits is refused.
constexpr char kImsiCbTooShort[] = "%s: an IMSI of %d digits is shorter than 6";
// Takes the function name, the file's length byte and the number of bytes read: the two values
// imsi_text_length compares.
constexpr char kImsiCbBadFile[] = "%s: IMSI file length %d does not fit the %d bytes read";

}  // namespace subscred::text
