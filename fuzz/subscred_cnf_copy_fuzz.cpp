// The MMGSDI confirmation copy with any type, status, embedded length and
// data pointer, against the copy's rules written here on their own:
//
// - a null size pointer gives null and stores nothing; a null record, or a
//   type other than 0, 1, 4, 5, 19, 20, 24, 25, 31, gives null and size 0;
// - types 4 (length at bytes 96-99, pointer after it) and 24 (48-51) carry
//   data: a length below 0, above what the type can carry (256 bytes for a
//   read, 258 for an APDU response) or with a null pointer (unless 0) gives
//   null and size 0;
// - otherwise one block of header + 3152 + the length rounded up to 4: the
//   type, the status, a pointer to the record's copy right after the
//   header, the record byte for byte except that a carrying type's pointer
//   now leads to the block's own copy of the data, right after the record.
//
// A length within what the type can carry is backed by that many bytes
// (the interface promises them); a longer one by only the bytes the input
// carries, so that ASan reports any read past them.
//
// Input: type (4 bytes; with flag bit 3, taken modulo 40), status (4),
// length (4), flags (1), then the bytes to carry. The record is filled with
// a pattern of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "subscred/modem_callbacks.h"
#include "subscred_fuzz_support.h"

namespace {

using subscred_fuzz::check;
using subscred_fuzz::le32;
using subscred_fuzz::silence_log;

enum Flags : uint8_t {
    kNullRecord = 1,
    kNullData = 2,
    kNullSize = 4,
    kSmallType = 8,   // type modulo 40: the known ones come up often
    kHonestLen = 16,  // the length is the carried byte count
};

bool known(uint32_t type) {
    for (uint32_t t : {0u, 1u, 4u, 5u, 19u, 20u, 24u, 25u, 31u})
        if (type == t) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_log();
    if (size < 13) return 0;
    const uint8_t flags = data[12];
    uint32_t type = le32(data);
    if (flags & kSmallType) type %= 40;
    const auto status = static_cast<int32_t>(le32(data + 4));
    const uint8_t* carried = data + 13;
    const size_t carried_n = size - 13;
    const int32_t len = (flags & kHonestLen) ? static_cast<int32_t>(carried_n)
                                             : static_cast<int32_t>(le32(data + 8));

    const bool carries = type == 4 || type == 24;
    const size_t len_at = type == 4 ? offsetof(mmgsdi_read_cnf_type, read_data.data_len)
                                    : offsetof(mmgsdi_send_apdu_cnf_type, apdu_data.data_len);
    const size_t ptr_at = type == 4 ? offsetof(mmgsdi_read_cnf_type, read_data.data_ptr)
                                    : offsetof(mmgsdi_send_apdu_cnf_type, apdu_data.data_ptr);
    const int32_t max_len = type == 4 ? 256 : 258;
    const bool plausible = len >= 0 && len <= max_len;

    std::vector<uint8_t> backing(plausible ? static_cast<size_t>(len) : carried_n, 0x5A);
    if (!backing.empty())
        std::memcpy(backing.data(), carried,
                    backing.size() < carried_n ? backing.size() : carried_n);
    uint8_t* heap = backing.empty() ? nullptr : static_cast<uint8_t*>(std::malloc(backing.size()));
    if (heap) std::memcpy(heap, backing.data(), backing.size());
    const uint8_t* ptr = (flags & kNullData) ? nullptr : heap;

    mmgsdi_cnf_type record;
    for (size_t i = 0; i < sizeof record.raw; ++i) record.raw[i] = data[i % size];
    if (carries) {
        std::memcpy(record.raw + len_at, &len, sizeof len);
        std::memcpy(record.raw + ptr_at, &ptr, sizeof ptr);
    }
    const mmgsdi_cnf_type* cnf = (flags & kNullRecord) ? nullptr : &record;

    uint32_t size_word = 0xDEADBEEF;
    uint32_t* size_ptr = (flags & kNullSize) ? nullptr : &size_word;
    qcril_mmgsdi_cnf_copy_header* copy =
        qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(status, type, cnf, size_ptr);

    const bool refused = size_ptr == nullptr || cnf == nullptr || !known(type) ||
                         (carries && (!plausible || (ptr == nullptr && len != 0)));
    if (refused) {
        check(copy == nullptr);
        check(size_ptr == nullptr ? size_word == 0xDEADBEEF : size_word == 0);
        std::free(heap);
        return 0;
    }
    check(copy != nullptr);
    const size_t header = sizeof(qcril_mmgsdi_cnf_copy_header);
    const size_t data_room = carries ? (static_cast<size_t>(len) + 3) / 4 * 4 : 0;
    check(size_word == header + sizeof(mmgsdi_cnf_type) + data_room);
    const auto* block = reinterpret_cast<const uint8_t*>(copy);
    check(copy->cnf == type && copy->status == status && copy->cnf_ptr == block + header);
    if (!carries) {
        check(std::memcmp(copy->cnf_ptr, record.raw, sizeof record.raw) == 0);
    } else {
        const uint8_t* own = block + header + sizeof(mmgsdi_cnf_type);
        const uint8_t* field = nullptr;
        std::memcpy(&field, copy->cnf_ptr + ptr_at, sizeof field);
        check(field == own);
        check(std::memcmp(copy->cnf_ptr, record.raw, ptr_at) == 0);
        check(std::memcmp(copy->cnf_ptr + ptr_at + sizeof field, record.raw + ptr_at + sizeof field,
                          sizeof record.raw - ptr_at - sizeof field) == 0);
        if (len > 0) check(std::memcmp(own, heap, static_cast<size_t>(len)) == 0);
    }
    std::free(copy);
    std::free(heap);
    return 0;
}
