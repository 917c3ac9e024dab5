// libnv: the non-volatile item service's null procedure.
#include "modem/sim.h"
#include "modem/vendor/oncrpc.h"

extern "C" int nv_null(void) {
    return modem::probe(modem::Op::kNvProbe);
}
