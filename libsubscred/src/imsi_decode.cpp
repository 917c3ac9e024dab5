#include "imsi_decode.h"

namespace subscred {
namespace {

char nibble_char(unsigned v) {
    return "0123456789abcdef"[v & 0xF];
}

}  // namespace

int imsi_text_length(const uint8_t* file, int32_t n) {
    if (file == nullptr || n < 1) return -1;
    const int length = file[0];
    if (length > kImsiFileMaxLength || length + 1 > n) return -1;
    return length == 0 ? 0 : 2 * length - 1;
}

int imsi_decode(const uint8_t* file, int32_t n, char* out) {
    const int chars = imsi_text_length(file, n);
    if (chars <= 0) return chars < 0 ? -1 : 0;
    int written = 0;
    // Byte 1's low nibble is the identity type and parity, not a digit.
    for (int i = 1; i <= file[0] && written < chars; ++i) {
        if (i != 1) out[written++] = nibble_char(file[i]);
        out[written++] = nibble_char(file[i] >> 4u);
    }
    return written;
}

}  // namespace subscred
