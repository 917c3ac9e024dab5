/*
 * Entry point that passes the arguments to proxcal_main and returns its result.
 */
#include "proxcal.h"

int main(int argc, char** argv) {
    return proxcal::proxcal_main(argc, argv);
}
