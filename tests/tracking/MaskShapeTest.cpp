// A drawn shape made into the mask image: which pixels are tracked, clipping at the frame's
// edges, and the shapes that enclose nothing.
#include <gtest/gtest.h>

#include <vector>

#include "MaskShape.h"

namespace {

// Valid pixels run from (0, 0) to (99, 79), which is why the corner cases can probe (99, 79) as
// the farthest one.
const cv::Size kFrame(100, 80);

}  // namespace

TEST(MaskShape, TracksThePixelsInsideTheShapeOnly) {
  // The probes sit close to the outlines. For the circle of radius 20, (63, 54) is inside with 13²
  // + 14² = 365 and (65, 55) outside with 450, against a limit of 400. The rectangle's corners
  // come in reverse order, and a pixel counts when its whole coordinates lie between them: from
  // 10.3 to 30.2 that is columns 11 to 30.
  const struct {
    const char* what;
    MaskShape shape;
    std::vector<cv::Point> inside, outside;
  } cases[] = {
      {"circle",
       MaskShape::circle({50, 40}, 20),
       {{50, 40}, {70, 40}, {50, 21}, {63, 54}},  // (70, 40) lies on the rim
       {{71, 40}, {65, 55}, {50, 19}, {0, 0}}},
      {"circle over the corner",
       MaskShape::circle({0, 0}, 30),
       {{0, 0}, {20, 20}, {29, 0}},
       {{25, 25}, {31, 0}, {99, 79}}},
      {"rectangle from its lower right corner",
       MaskShape::rectangle({30.2, 20.7}, {10.3, 5.1}),
       {{11, 6}, {30, 20}, {20, 12}},
       {{10, 6}, {31, 20}, {11, 5}, {11, 21}}},
      {"rectangle over the edge",
       MaskShape::rectangle({-20, -20}, {10, 10}),
       {{0, 0}, {10, 10}, {0, 10}},
       {{11, 0}, {0, 11}}},
      {"triangle",
       MaskShape::polygon({{10, 10}, {90, 10}, {50, 70}}),
       {{50, 30}, {50, 12}, {20, 12}},
       {{15, 60}, {85, 60}, {50, 75}, {50, 8}}},
      {"concave polygon",
       MaskShape::polygon({{10, 10}, {60, 10}, {60, 30}, {30, 30}, {30, 70}, {10, 70}}),
       {{20, 60}, {50, 20}, {15, 15}},
       {{50, 50}, {40, 40}, {65, 20}}},
      {"diamond over the corner",
       MaskShape::polygon({{-40, 0}, {0, -40}, {40, 0}, {0, 40}}),
       {{0, 0}, {10, 10}, {18, 18}},
       {{25, 25}, {45, 0}, {0, 45}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QString why;
    const cv::Mat mask = maskFromShape(kFrame, c.shape, &why);
    // Fatal, because the pixel reads below need a mask that has data.
    ASSERT_FALSE(mask.empty()) << why.toStdString();
    EXPECT_EQ(mask.size(), kFrame);
    EXPECT_EQ(mask.type(), CV_8UC1);
    // Only the two values the tracker knows: 255 tracked, 0 not.
    EXPECT_EQ(cv::countNonZero(mask == 0) + cv::countNonZero(mask == 255), kFrame.area());
    // Points are given as (x, y), so the first number is the column.
    for (const cv::Point& p : c.inside) EXPECT_EQ(mask.at<uchar>(p), 255) << "inside " << p;
    for (const cv::Point& p : c.outside) EXPECT_EQ(mask.at<uchar>(p), 0) << "outside " << p;
  }
}

TEST(MaskShape, RefusesShapesThatLeaveNothingToTrack) {
  // Some cases are nearly valid: a radius of 0.5, or a rectangle 50 px wide but 0.4 px high. The
  // polygon on a line has three corners, yet all have x = y and so enclose nothing. The last two
  // shapes are sound in themselves but miss the frame.
  const struct {
    const char* what;
    MaskShape shape;
    const char* said;
  } cases[] = {
      {"circle without radius", MaskShape::circle({50, 40}, 0.5), "no radius"},
      {"flat rectangle", MaskShape::rectangle({10, 10}, {60, 10.4}), "flat"},
      {"polygon of two corners", MaskShape::polygon({{10, 10}, {60, 50}}), "no area"},
      {"polygon on a line", MaskShape::polygon({{10, 10}, {30, 30}, {60, 60}}), "no area"},
      {"circle beside the frame", MaskShape::circle({-100, -100}, 30), "outside the frame"},
      {"rectangle beside the frame", MaskShape::rectangle({120, 10}, {160, 60}),
       "outside the frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QString why;
    // An empty mask is the sign of refusal, and the reason arrives through the last argument.
    EXPECT_TRUE(maskFromShape(kFrame, c.shape, &why).empty());
    // Only the telling words are compared, so the rest of the sentence can be reworded freely.
    EXPECT_TRUE(why.contains(c.said)) << why.toStdString();
  }
}
