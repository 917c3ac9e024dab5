// CompassParams: everything the daemon knows about the sensor between
// measurements. One instance lives in main's frame for the whole run; the
// library gets pointers to single fields and keeps none of them.
#pragma once

#include <cstdint>

#include "compass/compass.h"

namespace compassd {

struct CompassParams {
    Vec16 ho;                       // working offset, relative to hbase
    Vec16 ho_form[2];               // saved offset of each form
    Vec32 ho_wide;                  // working offset before saturation to 16 bits
    int16_t hs[3];                  // normalisation scale per axis (833)
    Vec16 href_form[2];             // saved fluctuation reference of each form
    QRSC_FlucState fluc;            // fluctuation check: reference and threshold
    Vec16 hhistory[32];             // decomposed samples, newest first
    int16_t new_count;              // history count of the last decomposition
    Vec16 hvec;                     // latest normalised field, in handset axes
    int16_t asa[3];                 // fuse-ROM sensitivity bytes x, y, z
    QRSC_OffsetState offset_state;  // offset estimator
    int32_t hdst;                   // working accuracy level 0..3
    int32_t hdst_form[2];           // saved level of each form
    int16_t direction_status;       // last Direction6D result
    int16_t avg_len;                // decomposition averaging length (8)
    Vec16 dvec;                     // Direction6D reference vector (0, 0, 0)
    int16_t yaw;                    // smoothed heading, 1/64 degree
    int16_t yaw_filter_started;     // 0 until the first heading of an opening
    int16_t inclination;            // 1/64 degree
    int16_t hnorm;                  // field magnitude
    int16_t hhoriz;                 // horizontal field magnitude
    int16_t anorm;                  // acceleration magnitude
    int16_t pitch180;               // 1/64 degree, full range
    int16_t pitch90;                // 1/64 degree, half range
    int16_t roll180;                // 1/64 degree, full range
    int16_t roll90;                 // 1/64 degree, half range
    Mat16 rotation;                 // Q14 rotation matrix
    int16_t quaternion[4];          // w, x, y, z
    Vec16 avec;                     // latest acceleration from the driver
    int32_t layout;                 // axis layout 1..8
    int16_t estimate_countdown;     // measurements until the next estimation
    Vec32 hbase;                    // working base of the history
    Vec32 hbase_form[2];            // saved base of each form
};

// Zeroes the record and sets the fixed normalisation settings.
void InitParameterRecord(CompassParams* p);
// Zeroes both form sets (used when the parameter file cannot be loaded).
void ResetCalibration(CompassParams* p);
// Makes form f's saved set the working calibration.
void SelectForm(CompassParams* p, int16_t form);
// Saves the working calibration into form 0's set.
void CommitForm(CompassParams* p);

}  // namespace compassd
