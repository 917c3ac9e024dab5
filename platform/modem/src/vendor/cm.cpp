// libcm: the call manager's callback channel.
#include "modem/vendor/oncrpc.h"

extern "C" int cmcb_app_init(void) {
    return 0;
}
