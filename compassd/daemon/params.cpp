/*
 * Moves calibration between the record's two saved form sets and its working fields: SelectForm
 * loads one form's set and restarts the history, offset estimator and fluctuation check from it,
 * while CommitForm stores the working set back into form 0 only.
 */
#include "params.h"

#include <cstring>

namespace compassd {
namespace {

constexpr int16_t kNominalScale = 833;
constexpr int16_t kAverageLength = 8;
constexpr int16_t kFlucThreshold = 2500;

Vec32 Widen(const Vec16& v) {
    return {v.x, v.y, v.z};
}

}  // namespace

void InitParameterRecord(CompassParams* p) {
    std::memset(p, 0, sizeof *p);
    for (int16_t& s : p->hs) s = kNominalScale;
    p->avg_len = kAverageLength;
    p->dvec = {0, 0, 0};
}

void ResetCalibration(CompassParams* p) {
    for (int f = 0; f < 2; ++f) {
        p->hdst_form[f] = 0;
        p->ho_form[f] = {0, 0, 0};
        p->href_form[f] = {0, 0, 0};
        p->hbase_form[f] = {0, 0, 0};
    }
}

void SelectForm(CompassParams* p, int16_t form) {
    p->ho = p->ho_form[form];
    p->ho_wide = Widen(p->ho_form[form]);
    p->hdst = p->hdst_form[form];
    p->hbase = p->hbase_form[form];
    QRSC_ClearHistory(p->hhistory);
    QRSC_InitOffsetEstimator(&p->offset_state, nullptr, nullptr, 1, &p->ho,
                             static_cast<int16_t>(p->hdst));
    QRSC_InitFluctuationCheck(&p->fluc, &p->href_form[form], kFlucThreshold);
}

void CommitForm(CompassParams* p) {
    p->ho_form[0] = p->ho;
    p->ho_wide = Widen(p->ho);
    p->hdst_form[0] = p->hdst;
    p->href_form[0] = p->fluc.reference;
    p->hbase_form[0] = p->hbase;
}

}  // namespace compassd
