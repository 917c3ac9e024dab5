/*
 * Reorders and negates the axes of a vector in place for one of eight layout codes. Code 1 leaves
 * it as it is, codes 2 to 4 turn the x-y plane by quarter turns about z, and codes 5 to 8 also
 * negate z. Any other code returns 0 and leaves the vector untouched.
 */
#include "compass/layout.h"

#include "wrap.h"

using namespace compass_detail;

int16_t QRSC_ApplyLayout(int16_t layout, Vec16* v) {
    const int16_t x = v->x;
    const int16_t y = v->y;
    const int16_t z = v->z;
    switch (layout) {
        case 1:
            *v = {x, y, z};
            break;
        case 2:
            *v = {y, Neg16(x), z};
            break;
        case 3:
            *v = {Neg16(x), Neg16(y), z};
            break;
        case 4:
            *v = {Neg16(y), x, z};
            break;
        case 5:
            *v = {Neg16(x), y, Neg16(z)};
            break;
        case 6:
            *v = {y, x, Neg16(z)};
            break;
        case 7:
            *v = {x, Neg16(y), Neg16(z)};
            break;
        case 8:
            *v = {Neg16(y), Neg16(x), Neg16(z)};
            break;
        default:
            return 0;
    }
    return 1;
}
