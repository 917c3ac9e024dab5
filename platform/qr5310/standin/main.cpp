// The stand-in as a program, for the runner: run it preloaded with the
// sandbox and the simulator plugin.
#include <cstdio>

#include "standin.h"

int main() {
    const int code = qr5310::standin::run();
    std::printf("qr5310 stand-in: exit code %d\n", code);
    return code;
}
