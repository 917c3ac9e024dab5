// The arithmetic and the copies: deadline, size alignment, confirmation
// copy and the IMSI decode.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "deadline.h"
#include "imsi_decode.h"
#include "subscred/modem_callbacks.h"
#include "testsupport/log_capture.h"

namespace {

// A start time as seconds and nanoseconds, a time-out in milliseconds, and the sum expected back.
struct DeadlineCase {
    long sec, nsec;
    int32_t timeout_ms;
    long want_sec, want_nsec;
};

TEST(Deadline, AddsTheTimeOutAndCarriesWholeSeconds) {
    // For the third case, 999 ms adds 999000000 ns to 999999999 ns, giving 1998999999 ns, so one
    // second carries: 11 s and 998999999 ns; INT32_MAX ms is 2147483 s and 647 ms, hence 647000000
    // ns.
    const DeadlineCase cases[] = {
        {10, 999999000, 1000, 11, 999999000},  // 10 s 999 999 us + 1000 ms
        {10, 500000000, 1500, 12, 0},          // carries exactly one second
        {10, 999999999, 999, 11, 998999999},
        {0, 0, 2000, 2, 0},
        {5, 1, 0, 5, 1},
        {5, 1, -20, 5, 1},  // a negative time-out counts as none
        {7, 0, INT32_MAX, 7 + INT32_MAX / 1000, 647000000},
    };
    for (const auto& c : cases) {
        const timespec d = subscred::auth_deadline(timespec{c.sec, c.nsec}, c.timeout_ms);
        EXPECT_EQ(d.tv_sec, c.want_sec) << c.sec << "." << c.nsec << " + " << c.timeout_ms;
        EXPECT_EQ(d.tv_nsec, c.want_nsec) << c.sec << "." << c.nsec << " + " << c.timeout_ms;
    }
}

TEST(AlignSize, RoundsUpToFourWithoutOverflowing) {
    // Sizes round up to the next multiple of four as an unsigned value, so INT32_MAX and INT32_MAX
    // - 2 both give 2147483648, which no int32_t can hold.
    const std::pair<int32_t, uint32_t> cases[] = {
        {0, 0},
        {1, 4},
        {4, 4},
        {9, 12},
        {12, 12},
        {3152, 3152},
        {3164, 3164},
        {INT32_MAX, 2147483648u},
        {INT32_MAX - 2, 2147483648u},
        {INT32_MAX - 3, 2147483644u},
        // Negative sizes, one rule: 0.
        {-1, 0},
        {-3, 0},
        {-4, 0},
        {-5, 0},
        {INT32_MIN, 0},
    };
    for (const auto& [size, want] : cases) {
        // No case expects 77, so a call that leaves out untouched fails.
        uint32_t out = 77;
        qcril_mmgsdi_cal_align_size(size, &out);
        EXPECT_EQ(out, want) << size;
    }
}

// A null out-pointer produces only the one log line under the T315_sip tag.
TEST(AlignSize, NullPointerIsLoggedAndNothingStored) {
    testsupport::LogCapture log;
    qcril_mmgsdi_cal_align_size(5, nullptr);
    EXPECT_EQ(log.texts("T315_sip"),
              std::vector<std::string>{"UwSim: qcril_mmgsdi_cal_align_size null aligned_size_ptr"});
}

// A confirmation with embedded data, as the modem hands one over.
struct Confirmation {
    // The record bytes are filled with i * 7, truncated to a byte, so a byte-for-byte comparison
    // notices any byte taken from the wrong place; then the descriptor of the given type points at
    // this object's own vector, read_data for MMGSDI_READ_CNF and apdu_data for any other type.
    mmgsdi_cnf_type cnf{};
    std::vector<uint8_t> data;
    Confirmation(uint32_t type, std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        for (size_t i = 0; i < sizeof cnf.raw; ++i) cnf.raw[i] = static_cast<uint8_t>(i * 7);
        mmgsdi_data_type* d =
            type == MMGSDI_READ_CNF ? &cnf.read_cnf.read_data : &cnf.send_apdu_cnf.apdu_data;
        d->data_len = static_cast<int32_t>(data.size());
        // An empty vector gives a null pointer with length 0.
        d->data_ptr = data.empty() ? nullptr : data.data();
    }
};

// The copy is released with std::free, not delete.
struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<qcril_mmgsdi_cnf_copy_header, FreeBlock>;

constexpr uint32_t kHeader = sizeof(qcril_mmgsdi_cnf_copy_header);  // 12 on the handset

// Expected block: the header, then the 3152-byte record at cnf_ptr, then the embedded data, with 9
// bytes padded to 12 as the alignment test shows, and the copied record's data pointer aimed at
// that tail.
TEST(ConfirmationCopy, CarriesItsOwnDataForTypes4And24) {
    static_assert(sizeof(void*) != 4 || kHeader == 12);
    for (uint32_t type : {4u, 24u}) {
        Confirmation c(type, {1, 2, 3, 4, 5, 6, 7, 8, 9});
        uint32_t size = 0;
        Block b(qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(-3, type, &c.cnf, &size));
        ASSERT_TRUE(b) << type;
        EXPECT_EQ(size, kHeader + 3152 + 12) << type;
        EXPECT_EQ(b->cnf, type);
        EXPECT_EQ(b->status, -3);
        auto* block = reinterpret_cast<uint8_t*>(b.get());
        EXPECT_EQ(b->cnf_ptr, block + kHeader);
        uint8_t* own = block + kHeader + 3152;
        const size_t ptr_at = type == 4 ? offsetof(mmgsdi_read_cnf_type, read_data.data_ptr)
                                        : offsetof(mmgsdi_send_apdu_cnf_type, apdu_data.data_ptr);
        uint8_t* field = nullptr;
        // The pointer field is read through memcpy, so no alignment or aliasing of the record
        // bytes is relied on.
        std::memcpy(&field, b->cnf_ptr + ptr_at, sizeof field);
        EXPECT_EQ(field, own);
        EXPECT_EQ(std::vector<uint8_t>(own, own + 9), c.data);
        // Everything else of the record is copied byte for byte.
        EXPECT_EQ(std::memcmp(b->cnf_ptr, c.cnf.raw, ptr_at), 0);
        // Clearing the original afterwards shows that the tail holds its own bytes, not a
        // reference to the caller's vector.
        c.data.assign(9, 0);  // the copy does not lean on the original
        EXPECT_EQ(own[8], 9);
    }
}

TEST(ConfirmationCopy, TypesWithoutDataCopyTheRecordOnly) {
    // These types carry no embedded data: the size is header plus record, and the first and last
    // record bytes, 0 and 3151, come across.
    for (uint32_t type : {0u, 1u, 5u, 19u, 20u, 25u, 31u}) {
        mmgsdi_cnf_type cnf{};
        cnf.raw[0] = 0x5A;
        cnf.raw[3151] = 0xA5;
        uint32_t size = 0;
        Block b(qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(0, type, &cnf, &size));
        ASSERT_TRUE(b) << type;
        EXPECT_EQ(size, kHeader + 3152) << type;
        EXPECT_EQ(b->cnf_ptr[0], 0x5A);
        EXPECT_EQ(b->cnf_ptr[3151], 0xA5);
    }
}

TEST(ConfirmationCopy, RefusesUnknownTypesSilently) {
    testsupport::LogCapture log;
    mmgsdi_cnf_type cnf{};
    // Every refused type returns null, resets size from 99 to 0 and logs nothing.
    for (uint32_t type : {2u, 3u, 6u, 18u, 30u, 32u, 1000u, 0xFFFFFFFFu}) {
        uint32_t size = 99;
        EXPECT_EQ(qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(0, type, &cnf, &size), nullptr) << type;
        EXPECT_EQ(size, 0u) << type;
    }
    EXPECT_TRUE(log.texts("T315_sip").empty());
}

// A null size pointer logs the "data_ptr NULL" message and a null record the "cnf_ptr NULL" one,
// in call order.
TEST(ConfirmationCopy, RefusesNullPointersWithTheirMessages) {
    testsupport::LogCapture log;
    mmgsdi_cnf_type cnf{};
    EXPECT_EQ(qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(0, 4, &cnf, nullptr), nullptr);
    uint32_t size = 99;
    EXPECT_EQ(qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(0, 4, nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(log.texts("T315_sip"),
              (std::vector<std::string>{
                  "UwSim: data_ptr NULL in qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf",
                  "UwSim: cnf_ptr NULL in qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf"}));
}

// Type 4 accepts at most 256 bytes and type 24 at most 258; negative lengths and a null pointer
// with a non-zero length are refused, while a null pointer with length 0 is accepted.
TEST(ConfirmationCopy, RefusesImplausibleEmbeddedData) {
    struct Case {
        int32_t len;
        bool null_ptr;
        bool refused;
    };
    // Each length points at exactly that many bytes, or, above what the
    // type can carry, at 16 (a hostile modem's claim: ASan sees any read
    // past them).
    struct TypedCase {
        uint32_t type;
        Case c;
    };
    const TypedCase cases[] = {
        {4, {-1, false, true}},        {4, {INT32_MIN, false, true}}, {4, {65537, false, true}},
        {4, {INT32_MAX, false, true}}, {4, {5, true, true}},          {4, {0, true, false}},
        {4, {256, false, false}},      {4, {257, false, true}},       {4, {4113, false, true}},
        {4, {65536, false, true}},     {24, {258, false, false}},     {24, {259, false, true}},
        {24, {4113, false, true}},
    };
    for (const auto& [type, c] : cases) {
        const bool fits = c.len >= 0 && c.len <= (type == 4 ? 256 : 258);
        std::vector<uint8_t> storage(fits ? static_cast<size_t>(c.len) : 16, 0x33);
        mmgsdi_cnf_type cnf{};
        mmgsdi_data_type* d = type == 4 ? &cnf.read_cnf.read_data : &cnf.send_apdu_cnf.apdu_data;
        d->data_len = c.len;
        d->data_ptr = c.null_ptr ? nullptr : storage.data();
        uint32_t size = 99;
        Block b(qcril_mmgsdi_alloc_and_copy_mmgsdi_cnf(0, type, &cnf, &size));
        EXPECT_EQ(b == nullptr, c.refused) << type << " " << c.len;
        EXPECT_EQ(size == 0, c.refused) << type << " " << c.len;
    }
}

// One decode input, the EF bytes with their leading length byte, and the text expected.
struct DecodeCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t n;         // bytes read (-1: the file's size)
    const char* text;  // nullptr: refused
};

TEST(ImsiDecode, DecodesNibblesAndRefusesLengthsThatDoNotFit) {
    // The length byte counts the bytes after it; the first gives only its high nibble, each later
    // one its low then high nibble, so 0x02, 0x29, 0x54 yield 2, 4, 5, and nibbles above 9 become
    // lowercase letters; a length of 9 is refused even though nine bytes follow, while 8 decodes
    // to 15 digits.
    const DecodeCase cases[] = {
        {"three digits", {0x02, 0x29, 0x54}, -1, "245"},
        {"filler becomes f", {0x02, 0x19, 0xF5}, -1, "15f"},
        {"full file",
         {0x08, 0x09, 0x10, 0x10, 0x10, 0x32, 0x54, 0x76, 0x98},
         -1,
         "001010123456789"},
        {"one byte", {0x01, 0x29}, -1, "2"},
        {"empty", {0x00}, -1, ""},
        {"letters", {0x02, 0xA9, 0xCB}, -1, "abc"},
        {"above the file size", {0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, nullptr},
        {"above the buffer", {0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, nullptr},
        {"beyond the data read", {0x08, 0x09, 0x10}, -1, nullptr},
        {"nothing read", {0x01, 0x29}, 0, nullptr},
    };
    for (const auto& c : cases) {
        // -1 stands for the whole vector, so only "nothing read" passes fewer bytes than the file
        // holds.
        const int32_t n = c.n < 0 ? static_cast<int32_t>(c.file.size()) : c.n;
        char out[20];
        // The '#' fill shows any byte written beyond the returned length.
        std::memset(out, '#', sizeof out);
        // imsi_text_length must agree with imsi_decode, both in the length and in refusing with
        // -1.
        const int len = subscred::imsi_text_length(c.file.data(), n);
        if (c.text == nullptr) {
            EXPECT_EQ(len, -1) << c.name;
            EXPECT_EQ(subscred::imsi_decode(c.file.data(), n, out), -1) << c.name;
            continue;
        }
        ASSERT_EQ(len, static_cast<int>(std::strlen(c.text))) << c.name;
        ASSERT_EQ(subscred::imsi_decode(c.file.data(), n, out), len) << c.name;
        EXPECT_EQ(std::string(out, static_cast<size_t>(len)), c.text) << c.name;
        // Checked only when out[len] still lies inside the 20-byte buffer.
        if (len < 20) {
            EXPECT_EQ(out[len], '#') << c.name;  // nothing beyond
        }
    }
}

}  // namespace
