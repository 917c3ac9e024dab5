/*
 * Entry point; hands the arguments to CompassdMain and returns its result.
 */
#include "compassd.h"

int main(int argc, char** argv) {
    return compassd::CompassdMain(argc, argv);
}
