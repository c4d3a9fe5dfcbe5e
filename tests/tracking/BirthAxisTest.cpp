#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BirthAxis.h"

// Where a birth's registration starts: on the middle of the animal's leftover detections, along
// their long axis, not at the seed pixel at heading 0.

namespace {

// A w x h block of detections with its top left corner at (x, y), appended to cloud.
void addBlock(PointCloudRGB& cloud, int x, int y, int w, int h) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      cloud.push_back(
          pcl::PointXYZRGB(static_cast<float>(x + c), static_cast<float>(y + r), 0, 0, 0, 0));
}

std::vector<int> allOf(const PointCloudRGB& cloud) {
  std::vector<int> all(cloud.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return all;
}

constexpr float kPi = static_cast<float>(M_PI);

// The same axis whichever way along it: angles equal modulo a half turn.
float axisDifference(float a, float b) {
  float d = std::fmod(std::fabs(a - b), kPi);
  return std::min(d, kPi - d);
}

}  // namespace

TEST(BirthAxisTest, TheLongAxisOfACloud) {
  struct Case {
    const char* what;
    int w, h;
    float angle;
  };
  const Case cases[] = {{"lying", 12, 3, 0.0f}, {"standing", 3, 12, kPi / 2}};
  for (const Case& c : cases) {
    PointCloudRGB cloud;
    addBlock(cloud, 5, 5, c.w, c.h);
    EXPECT_LT(axisDifference(principalAngle(cloud), c.angle), 1e-4f) << c.what;
  }
  PointCloudRGB diagonal;
  for (int i = 0; i < 10; ++i) diagonal.push_back(pcl::PointXYZRGB(i, i, 0, 0, 0, 0));
  EXPECT_NEAR(principalAngle(diagonal), kPi / 4, 1e-4f);
  PointCloudRGB square;
  addBlock(square, 0, 0, 4, 4);
  EXPECT_EQ(principalAngle(square), 0.0f) << "a round cloud has no axis: heading 0";
}

TEST(BirthAxisTest, ABirthStartsOnTheBodysMiddleAlongItsAxis) {
  // A standing animal, 4 px wide and 16 long, x 20..23, y 30..45, seeded at its top pixel; a
  // neighbour lies beyond the reach of the body's centre.
  PointCloudRGB cloud;
  addBlock(cloud, 20, 30, 4, 16);
  addBlock(cloud, 40, 30, 4, 16);
  const pcl::PointXYZRGB seed = cloud[0];
  struct Case {
    const char* what;
    float modelAngle;  // the template's own long axis
    float turn;        // the angle the template must be turned by (modulo a half turn)
  };
  const Case cases[] = {{"a lying template", 0.0f, kPi / 2},
                        {"a standing template", kPi / 2, 0.0f}};
  for (const Case& c : cases) {
    const BirthStart start = birthStart(seed, cloud, allOf(cloud), 9.0f, c.modelAngle);
    EXPECT_NEAR(start.x, 21.5f, 0.6f) << c.what;
    EXPECT_NEAR(start.y, 37.5f, 2.5f) << c.what << ": one step from the seed towards the middle";
    EXPECT_LT(axisDifference(start.angle, c.turn), 0.05f) << c.what;
    EXPECT_GE(start.angle, -kPi);
    EXPECT_LE(start.angle, kPi);
  }
}

TEST(BirthAxisTest, TooFewDetectionsLeaveTheSeedAtHeadingZero) {
  PointCloudRGB cloud;
  addBlock(cloud, 20, 30, 2, 1);
  addBlock(cloud, 60, 30, 4, 16);  // out of reach
  const BirthStart start = birthStart(cloud[0], cloud, allOf(cloud), 9.0f, 0.0f);
  EXPECT_EQ(start.x, 20.0f);
  EXPECT_EQ(start.y, 30.0f);
  EXPECT_EQ(start.angle, 0.0f);
  // Only the candidates count: the claimed detections of a neighbour's template do not.
  PointCloudRGB body;
  addBlock(body, 20, 30, 4, 16);
  const BirthStart none = birthStart(body[0], body, {0, 1}, 9.0f, 0.0f);
  EXPECT_EQ(none.angle, 0.0f);
  EXPECT_EQ(none.x, 20.0f);
}
