// libpbmlib: the phonebook's callback channel.
#include "modem/vendor/oncrpc.h"

extern "C" int pbmlibcb_app_init(void) {
    return 0;
}
