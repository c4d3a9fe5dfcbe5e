// A model cut from one frame where the user pressed and dragged: the animal under the press,
// turned head to +x whichever way it faced, and sentences when there is no animal or no drag.
#include <gtest/gtest.h>

#include <cmath>

#include "ModelCut.h"
#include "ModelFacing.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kThreshold = 40;

ArenaGenerator oneAnt(double heading) { return ArenaGenerator(oneStandingAnt(heading, 1)); }

cv::Point2d along(double angle, double distance) {
  return {distance * std::cos(angle), distance * std::sin(angle)};
}

}  // namespace

TEST(ModelCut, TurnsTheAnimalUnderThePressHeadToPlusX) {
  // The generated model faces +x with its darker head in front: the measure must say so.
  const ModelFacing drawn = measureFacing(oneAnt(0).modelImage(0));
  ASSERT_TRUE(drawn.valid);
  ASSERT_LT(drawn.frontMinusBack, -5);

  const struct {
    const char* what;
    double heading, dragOff;  // radians; the drag runs dragOff beside the heading
    cv::Point2d pressOff;     // from the ant's centre
  } cases[] = {
      {"facing down right, pressed at the centre", 0.4, 0, {0, 0}},
      {"facing down left, dragged 25 degrees off the body", 2.0, 25 * kPi / 180, {0, 0}},
      {"facing up left, pressed near the tail", -2.6, 0, along(-2.6 + kPi, 10)},
      {"facing up, pressed just beside the body", -kPi / 2, 0, {8, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ArenaGenerator arena = oneAnt(c.heading);
    const cv::Point2d press = cv::Point2d(320, 240) + c.pressOff;
    const ModelCut cut = cutModel(arena.frame(0), arena.background(), cv::Mat(), kThreshold, press,
                                  press + along(c.heading + c.dragOff, 12));
    ASSERT_TRUE(cut.ok) << cut.error.toStdString();
    ASSERT_EQ(cut.image.type(), CV_8UC4);
    const ModelFacing facing = measureFacing(cut.image);
    ASSERT_TRUE(facing.valid);
    EXPECT_LT(std::abs(facing.axisDegrees), 10.0);
    EXPECT_LT(facing.frontMinusBack, -5) << "the darker head should face +x";
    EXPECT_NEAR(cut.length, 40, 6);  // the blue kind is 40 px long
    // The model library places the image's centre on the animal's centre.
    EXPECT_EQ(cut.image.cols % 2, 1);
    EXPECT_EQ(cut.image.rows % 2, 1);
  }
}

TEST(ModelCut, SaysWhyNothingWasCut) {
  const ArenaGenerator arena = oneAnt(0.4);
  const struct {
    const char* what;
    cv::Point2d press, release;
    const char* said;
  } cases[] = {
      {"pressed on the floor", {100, 100}, {120, 100}, "No animal was found under the press"},
      {"no drag", {320, 240}, {320.5, 240.5}, "too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ModelCut cut =
        cutModel(arena.frame(0), arena.background(), cv::Mat(), kThreshold, c.press, c.release);
    EXPECT_FALSE(cut.ok);
    EXPECT_TRUE(cut.image.empty());
    EXPECT_TRUE(cut.error.contains(c.said)) << cut.error.toStdString();
  }
}
