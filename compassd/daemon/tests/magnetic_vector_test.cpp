// GetMagneticVector's result codes and what each leaves behind, and
// CalcDirection's treatment of the library's angles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../measure_loop.h"
#include "../params.h"
#include "compass/compass.h"
#include "testsupport/log_capture.h"

using namespace compassd;

namespace {

// The eight measurement registers for a field in raw counts.
struct Regs {
    int16_t r[8];
    Regs(int x, int y, int z, int st1 = 1, int st2 = 0) {
        const int v[3] = {x, y, z};
        r[0] = static_cast<int16_t>(st1);
        for (int i = 0; i < 3; ++i) {
            const uint16_t u = static_cast<uint16_t>(v[i]);
            r[1 + 2 * i] = static_cast<int16_t>(u & 0xFF);
            r[2 + 2 * i] = static_cast<int16_t>(u >> 8);
        }
        r[7] = static_cast<int16_t>(st2);
    }
};

bool Same(const Vec16& a, const Vec16& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

class MagneticVector : public ::testing::Test {
protected:
    CompassParams p;
    testsupport::LogCapture log;

    void SetUp() override {
        InitParameterRecord(&p);
        for (int16_t& a : p.asa) a = 128;  // adjusted value = raw x 10
        p.layout = 1;
        SelectForm(&p, 0);
        p.hvec = {11, 22, 33};
        p.hdst = 3;
    }
};

TEST_F(MagneticVector, CleanSampleIsCalibratedAndTurnedIntoHandsetAxes) {
    p.layout = 2;  // new (y, -x, z)
    p.ho = {100, -100, 0};
    EXPECT_EQ(GetMagneticVector(Regs(50, -30, 40).r, &p, 5), kMagOk);
    // (500, -300, 400) minus the offset, at unit scale, then the layout.
    EXPECT_TRUE(Same(p.hvec, Vec16{-200, -400, 400}));
    EXPECT_EQ(p.estimate_countdown, 5) << "the first sample ran an estimation";
    EXPECT_EQ(GetMagneticVector(Regs(50, -30, 40).r, &p, 5), kMagOk);
    EXPECT_EQ(p.estimate_countdown, 4);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MagneticVector, FlaggedSamplesAreDropped) {
    const Vec32 base = p.hbase;
    EXPECT_EQ(GetMagneticVector(Regs(50, 0, 0, 1, 0x04).r, &p, 5), kMagDataError);
    EXPECT_TRUE(Same(p.hvec, Vec16{11, 22, 33}));
    EXPECT_EQ(p.hdst, 3) << "a data error does not touch the estimation";
    EXPECT_TRUE(QRSC_IsInvalid(p.hhistory[0]));

    EXPECT_EQ(GetMagneticVector(Regs(50, 0, 0, 1, 0x08).r, &p, 5), kMagOverflow);
    EXPECT_TRUE(Same(p.hvec, Vec16{11, 22, 33}));
    EXPECT_EQ(p.hdst, 0) << "an overflow restarts the estimation";
    EXPECT_TRUE(QRSC_IsInvalid(p.hhistory[0]));
    EXPECT_EQ(p.hbase.x, base.x);
}

TEST_F(MagneticVector, BaseMoveCarriesTheOffsetOver) {
    p.ho = {100, 0, 0};
    p.ho_wide = {100, 0, 0};
    // 3001 counts are 30010 adjusted units: beyond the window of 29999.
    EXPECT_EQ(GetMagneticVector(Regs(3001, 20, -20).r, &p, 5), kMagBaseMoved);
    EXPECT_EQ(p.hbase.x, 30010);
    EXPECT_EQ(p.ho.x, 100 - 30010) << "base + offset stays where it was";
    EXPECT_EQ(p.ho.y, -200);
    EXPECT_EQ(p.hdst, 0);
    EXPECT_TRUE(Same(p.fluc.reference, Vec16{0, 0, 0}));
    EXPECT_TRUE(Same(p.hvec, Vec16{11, 22, 33}));

    // Moving back by more than 16 bits can hold saturates the offset.
    p.hdst = 2;
    EXPECT_EQ(GetMagneticVector(Regs(-3276, 20, -20).r, &p, 5), kMagBaseMovedSaturated);
    EXPECT_EQ(p.ho_wide.x, 100 - 30010 + 30010 + 32760) << "the wide copy keeps the truth";
    EXPECT_EQ(p.ho.x, 32767);
    EXPECT_EQ(p.hdst, 0);
}

TEST_F(MagneticVector, FieldJumpRestartsTheEstimation) {
    // The reference is (0, 0, 0) with threshold 2500: 250 counts is a jump.
    EXPECT_EQ(GetMagneticVector(Regs(250, 0, 0).r, &p, 5), kMagFieldJump);
    EXPECT_EQ(p.hdst, 0);
    EXPECT_EQ(p.fluc.reference.x, 2500) << "the new field is the reference";
    EXPECT_EQ(GetMagneticVector(Regs(251, 0, 0).r, &p, 5), kMagOk) << "no jump from there";
}

TEST_F(MagneticVector, FailedNormalisationKeepsTheAxesBeforeIt) {
    p.hs[1] = 0;
    EXPECT_EQ(GetMagneticVector(Regs(50, -30, 40).r, &p, 5), kMagNormFailed);
    EXPECT_EQ(p.hvec.x, 500) << "x was written before y failed";
    EXPECT_EQ(p.hvec.y, 22);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].priority, 3);
    EXPECT_EQ(log.lines()[0].text,
              "QRSC_VNorm failed.\n  have=   500,  -300,   400  ho=     0,     0,     0  "
              "hs=   833,     0,   833\n");
}

TEST_F(MagneticVector, FailedDecompositionIsLoggedWithTheRegisters) {
    p.avg_len = 3;
    p.asa[1] = 129;
    p.hbase = {1, -2, 70000};
    EXPECT_EQ(GetMagneticVector(Regs(0x1234, -2, 0, 1, 0).r, &p, 5), kMagDecompFailed);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text,
              "QRSC_Decomp5310 failed.\n  ST1=0x01, ST2=0x00\n  XYZ(HEX)=34,12,FE,FF,00,00\n"
              "  asa(dec)=128,129,128\n  hbase(dec)=1,-2,70000\n");
    EXPECT_TRUE(Same(p.hvec, Vec16{11, 22, 33}));
}

TEST(CalcDirectionTest, SmoothsYawAndNegatesRollWhenTiltIsValid) {
    CompassParams p;
    InitParameterRecord(&p);
    // A handset tilted about both axes in a field with a downward dip.
    p.hvec = {300, 500, -600};
    p.avec = {120, -200, 650};
    p.yaw = 1000;
    p.yaw_filter_started = 1;  // a later result of the opening

    // What the library gives for the same inputs and matrices.
    CompassParams raw = p;
    const Mat16 hm = {{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    const Mat16 am = {{0, -1, 0, 1, 0, 0, 0, 0, -1}};
    const int16_t status =
        QRSC_Direction6D(&raw.hvec, &raw.avec, &raw.dvec, &hm, &am, &raw.yaw, &raw.inclination,
                         &raw.hnorm, &raw.hhoriz, &raw.anorm, &raw.pitch180, &raw.pitch90,
                         &raw.roll180, &raw.roll90, &raw.rotation, raw.quaternion);
    ASSERT_EQ(status, 3);
    ASSERT_NE(raw.roll90, 0);

    EXPECT_EQ(CalcDirection(&p), 0);
    EXPECT_EQ(p.direction_status, 3);
    EXPECT_EQ(p.roll180, -raw.roll180);
    EXPECT_EQ(p.roll90, -raw.roll90);
    EXPECT_EQ(p.pitch180, raw.pitch180);
    EXPECT_EQ(p.yaw, QRSC_SmoothAngle(raw.yaw, 1000, 4128));

    // The first heading of an opening is taken as it is; the next is smoothed.
    p.yaw = 1000;
    p.yaw_filter_started = 0;
    CalcDirection(&p);
    EXPECT_EQ(p.yaw, raw.yaw);
    p.yaw = 1000;
    CalcDirection(&p);
    EXPECT_EQ(p.yaw, QRSC_SmoothAngle(raw.yaw, 1000, 4128));
}

// An acceleration that a driver could hand back but no handset feels (its
// squared length beyond 2^30) gives no tilt: pitch and roll keep their last
// values instead of taking angles outside their ranges.
TEST(CalcDirectionTest, UnusableAccelerationKeepsTheLastTilt) {
    CompassParams p;
    InitParameterRecord(&p);
    p.hvec = {300, 500, -600};
    p.pitch180 = 100;
    p.roll180 = 200;
    p.roll90 = 300;
    for (const Vec16 a : {Vec16{-17152, 28116, -27136}, Vec16{32767, 32767, 32767}}) {
        p.avec = a;
        CalcDirection(&p);
        EXPECT_EQ(p.direction_status & QRSC_kTiltValid, 0);
        EXPECT_EQ(p.pitch180, 100);
        EXPECT_EQ(p.roll180, 200);
        EXPECT_EQ(p.roll90, 300);
    }
}

}  // namespace
