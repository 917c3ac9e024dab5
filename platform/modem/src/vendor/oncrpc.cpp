// liboncrpc: the RPC transport.
#include "modem/vendor/oncrpc.h"

extern "C" int oncrpc_init(void) {
    return 0;
}
extern "C" int oncrpc_task_start(void) {
    return 0;
}
