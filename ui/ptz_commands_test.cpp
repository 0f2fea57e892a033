// The two rules of the camera commands that are arithmetic: the velocity
// of a deflection and the iris step.
#include <gtest/gtest.h>

#include "config/system_para.h"
#include "onvif/device_media.h"
#include "ui/ptz_commands.h"

namespace {

TEST(PtzCommands, VelocityIsStepTimesGradeTimesBoundIn32BitFloat)
{
    struct Case {
        float grade;
        int step;
        float bound;
        float expected;
    } cases[] = {
        {SPEED_GRADE_FAST, 10, 1.0f, 1.0f},
        {SPEED_GRADE_MIDDLE, 10, 1.0f, 0.599999964f},
        {SPEED_GRADE_SLOW, 3, -1.0f, -0.0599999987f},
        // 5 x 0.02 in float, not the float nearest 0.1 a double product gives.
        {SPEED_GRADE_SLOW, 5, 1.0f, 0.099999994f},
        {SPEED_GRADE_FAST, 10, -0.5f, -0.5f},
        {SPEED_GRADE_FAST, 7, 0.0f, 0.0f},  // a failed node query leaves the bound 0
    };
    for (const Case& c : cases) {
        SystemPara.SpeedGrade = c.grade;
        EXPECT_EQ(ptz_velocity(c.step, c.bound), c.expected) << c.grade << " x " << c.step << " x " << c.bound;
    }
    EXPECT_NE(ptz_velocity(5, 1.0f), 0.1f);
}

TEST(PtzCommands, IrisStepsTowardsTheLimitOfItsKey)
{
    struct Case {
        float min_iris, max_iris, iris;
        bool open;
        bool stepped;
        float expected;
    } cases[] = {
        {0, 10, 5, true, true, 6},
        {0, 10, 10, true, true, 10},    // at the top: stays, still sent
        {0, 10, 0.5f, false, true, 0},  // never past the bottom
        {10, 0, 3, true, true, 2},      // inverted: Open goes down towards max_iris
        {10, 0, 3, false, true, 4},
        {10, 0, 10, false, true, 10},
        {10, 0, 0, true, true, 0},
        {-22, 0.5f, -5, true, true, -4},
        {5, 5, 5, true, false, 5},      // equal limits: nothing
        {0, 0, 0, false, false, 0},     // never reported
    };
    for (const Case& c : cases) {
        FocusIris lens{c.min_iris, c.max_iris, c.iris, 0.25f};
        EXPECT_EQ(iris_step(lens, c.open), c.stepped) << c.min_iris << ".." << c.max_iris << " " << c.iris;
        EXPECT_EQ(lens.iris, c.expected) << c.min_iris << ".." << c.max_iris << " " << c.iris << " open " << c.open;
        EXPECT_EQ(lens.min_iris, c.min_iris);
        EXPECT_EQ(lens.max_iris, c.max_iris);
        EXPECT_EQ(lens.focus_speed, 0.25f);
    }
}

}  // namespace
