/*
 * Reports the library version as four constants: 1.0.0, build 120.
 */
#include "compass/version.h"

int16_t QRSC_VersionMajor() {
    return 1;
}
int16_t QRSC_VersionMinor() {
    return 0;
}
int16_t QRSC_VersionRevision() {
    return 0;
}
int16_t QRSC_VersionBuild() {
    return 120;
}
