// Size alignment and the self-contained copy of an MMGSDI confirmation.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "export.h"
#include "log_texts.h"
#include "state.h"
#include "subscred/modem_callbacks.h"

using namespace subscred;

namespace {

// Where a type's embedded data is described, and the most it can hold:
// one READ BINARY brings at most 256 bytes, one response APDU 256 bytes and
// its two status bytes (ISO/IEC 7816-4, short length fields). A length
// above that cannot be the modem's data and is not copied: the pointer may
// lead to fewer bytes than the length claims. False for a type without.
bool data_field(uint32_t cnf, size_t* len_at, size_t* ptr_at, int32_t* max_len) {
    switch (cnf) {
        case MMGSDI_READ_CNF:
            *len_at = offsetof(mmgsdi_read_cnf_type, read_data.data_len);
            *ptr_at = offsetof(mmgsdi_read_cnf_type, read_data.data_ptr);
            *max_len = 256;
            return true;
        case MMGSDI_SEND_APDU_CNF:
            *len_at = offsetof(mmgsdi_send_apdu_cnf_type, apdu_data.data_len);
            *ptr_at = offsetof(mmgsdi_send_apdu_cnf_type, apdu_data.data_ptr);
            *max_len = 258;
            return true;
        default:
            return false;
    }
}

bool known_type(uint32_t cnf) {
    switch (cnf) {
        case 0:
        case 1:
        case 4:
        case 5:
        case 19:
        case 20:
        case 24:
        case 25:
        case 31:
            return true;
        default:
            return false;
    }
}

uint32_t aligned(int32_t size) {
    uint32_t out = 0;
    qcril_mmgsdi_cal_align_size(size, &out);
    return out;
}

}  // namespace

SUBSCRED_EXPORT void qcril_mmgsdi_cal_align_size(int32_t size, uint32_t* aligned_size_ptr) {
    if (aligned_size_ptr == nullptr) {
        log_error(text::kAlignNull);
        return;
    }
    // No block has a negative size: every negative size aligns to 0, where
    // the remainder's sign would otherwise send -1 to 4 and -4 to 2^32 - 4.
    if (size < 0) {
        *aligned_size_ptr = 0;
        return;
    }
    // Wide arithmetic: INT32_MAX rounds up to 2^31, which int32 cannot hold.
    int64_t sum = size;
    const int32_t r = size % 4;
    if (r != 0) sum += 4 - r;
    *aligned_size_ptr = static_cast<uint32_t>(sum);
}

SUBSCRED_EXPORT qcril_mmgsdi_cnf_copy_header* qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(
    int32_t status, uint32_t cnf, const mmgsdi_cnf_type* cnf_ptr, uint32_t* size) {
    if (size == nullptr) {
        log_error(text::kCopySizeNull);
        return nullptr;
    }
    *size = aligned(sizeof(qcril_mmgsdi_cnf_copy_header));
    if (cnf_ptr == nullptr) {
        log_error(text::kCopyCnfNull);
        *size = 0;
        return nullptr;
    }
    if (cnf > 31 || !known_type(cnf)) {
        *size = 0;
        return nullptr;
    }
    const uint32_t header = *size;
    *size += aligned(sizeof(mmgsdi_cnf_type));
    size_t len_at = 0, ptr_at = 0;
    int32_t data_len = 0, max_len = 0;
    const uint8_t* data = nullptr;
    const bool has_data = data_field(cnf, &len_at, &ptr_at, &max_len);
    if (has_data) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(cnf_ptr);
        std::memcpy(&data_len, bytes + len_at, sizeof data_len);
        std::memcpy(&data, bytes + ptr_at, sizeof data);
        if (data_len < 0 || data_len > max_len || (data == nullptr && data_len != 0)) {
            log_error(text::kCopyBadData, data_len);
            *size = 0;
            return nullptr;
        }
        *size += aligned(data_len);
    }
    auto* block = static_cast<uint8_t*>(std::malloc(*size));
    if (block == nullptr) {
        log_error(text::kCopyAllocFailed);
        *size = 0;
        return nullptr;
    }
    auto* copy = reinterpret_cast<qcril_mmgsdi_cnf_copy_header*>(block);
    copy->cnf = cnf;
    copy->status = status;
    copy->cnf_ptr = block + header;
    std::memcpy(copy->cnf_ptr, cnf_ptr, sizeof(mmgsdi_cnf_type));
    if (has_data) {
        // The copy points at its own data, so it stands alone.
        uint8_t* own = block + header + aligned(sizeof(mmgsdi_cnf_type));
        std::memcpy(copy->cnf_ptr + ptr_at, &own, sizeof own);
        if (data_len > 0) std::memcpy(own, data, static_cast<size_t>(data_len));
    }
    return copy;
}
