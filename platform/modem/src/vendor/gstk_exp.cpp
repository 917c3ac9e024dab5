// libgstk_exp: the SIM toolkit's callback channel.
#include "modem/vendor/oncrpc.h"

extern "C" int gstk_expcb_app_init(void) {
    return 0;
}
