// Version of the compass computation library (printed as v1.0.0.120).
#pragma once

#include <cstdint>

int16_t QRSC_VersionMajor();
int16_t QRSC_VersionMinor();
int16_t QRSC_VersionRevision();
int16_t QRSC_VersionBuild();
