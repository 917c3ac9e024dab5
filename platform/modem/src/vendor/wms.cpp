// libwms: the messaging service's callback channel and null procedure.
#include "modem/sim.h"
#include "modem/vendor/oncrpc.h"

extern "C" int wmscb_app_init(void) {
    return 0;
}
extern "C" int wms_null(void) {
    return modem::probe(modem::Op::kWmsProbe);
}
