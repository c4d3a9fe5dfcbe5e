/*
 * Checks how a track turns its stored poses into a position, a heading and placed template points,
 * and how detections near a placed template are taken out of a cloud. Tracks with a history are
 * filled by hand through trackWithPoses, so no registration runs and the expected numbers follow
 * from the poses given. The claim tests need no track: they pass detections and an already placed
 * template to claimFlags, then hand its flags to unclaimed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CloudFixtures.h"
#include "Track.h"
#include "TrackRegistration.h"

using fixtures::point;
using fixtures::pose;

namespace {

std::unique_ptr<Track> trackWithPoses(int frame, const std::vector<Eigen::Matrix4f>& history) {
  auto track = std::make_unique<Track>(frame, point(5, 6), 3);
  for (const auto& p : history) track->poses.push_back(p);
  // nextFrame has to agree with the number of poses: birth in frame 40 with three poses covers
  // frames 40 to 42 and gives 43.
  track->nextFrame = frame + static_cast<int>(history.size());
  return track;
}

}  // namespace

TEST(TrackTest, ConstructionStartsWithoutHistory) {
  const Track track(40, point(12.5f, 7.25f, 3.0f), 9);
  EXPECT_TRUE(track.isNew);
  EXPECT_EQ(track.startFrame, 40);
  EXPECT_EQ(track.nextFrame, 40);
  EXPECT_EQ(track.endFrame, 0);
  EXPECT_EQ(track.id, 9);
  EXPECT_FLOAT_EQ(track.seedPoint.x, 12.5f);
  EXPECT_FLOAT_EQ(track.seedPoint.y, 7.25f);
  EXPECT_EQ(track.lostCount, 0);
  EXPECT_FALSE(track.confirmed);
  EXPECT_TRUE(track.poses.empty());
  EXPECT_TRUE(track.lostPoseIndices.empty());
}

// Born in frame 40 with three poses: n = f + 1 selects frame f, a negative n the latest pose.
TEST(TrackTest, FrameArgumentSelectsPose) {
  const auto track = trackWithPoses(40, {pose(0, 10, 1), pose(0, 20, 2), pose(90, 30, 3)});
  EXPECT_EQ(track->nextFrame, 43);
  EXPECT_DOUBLE_EQ(track->getX(41), 10.0);
  EXPECT_DOUBLE_EQ(track->getY(41), 1.0);
  EXPECT_DOUBLE_EQ(track->getX(42), 20.0);
  EXPECT_DOUBLE_EQ(track->getX(43), 30.0);
  EXPECT_DOUBLE_EQ(track->getY(43), 3.0);
  // Two different negative arguments show that only the sign counts, not the size.
  EXPECT_DOUBLE_EQ(track->getX(-1), 30.0);
  EXPECT_DOUBLE_EQ(track->getY(-7), 3.0);
  EXPECT_DOUBLE_EQ(track->getRotationAngle(41), 0.0);
  EXPECT_NEAR(track->getRotationAngle(-1), M_PI / 2, 1e-6);
}

// The translation must come back unchanged by the rotation, and the heading in radians with its
// sign: -150 degrees is -5/6 pi, not 7/6 pi. The 135 and -150 degree cases need the quadrant,
// which a sine or a tangent alone would lose.
TEST(TrackTest, PositionAndHeadingOfPose) {
  struct Case {
    float degrees, tx, ty;
    double heading;
  };
  const Case cases[] = {
      {0, 120, 80, 0.0},           {90, 0, 0, M_PI / 2}, {90, 120, 80, M_PI / 2},
      {-90, 50, 7, -M_PI / 2},     {45, 3, 4, M_PI / 4}, {135, -20, 9, 3 * M_PI / 4},
      {-150, 1, 1, -5 * M_PI / 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    const auto track = trackWithPoses(1, {pose(c.degrees, c.tx, c.ty)});
    EXPECT_NEAR(track->getX(-1), c.tx, 1e-4);
    EXPECT_NEAR(track->getY(-1), c.ty, 1e-4);
    EXPECT_NEAR(track->getRotationAngle(-1), c.heading, 1e-5);
  }
}

TEST(TrackTest, HalfTurnHeadsAlongMinusX) {
  for (const float tx : {0.0f, 250.0f}) {
    const auto track = trackWithPoses(1, {pose(180, tx, 90)});
    // Rounding in the sine of 180 degrees decides between pi and -pi, and both mean the same
    // heading, so the sign is dropped.
    EXPECT_NEAR(std::abs(track->getRotationAngle(-1)), M_PI, 1e-5);
  }
}

TEST(TrackTest, TemplatePlacedAtReportedPosition) {
  const auto track = trackWithPoses(7, {pose(0, 1, 1), pose(90, 50, 60)});
  PointCloudRGB cloud;
  cloud.push_back(point(0, 0, 4.0f, 200));
  cloud.push_back(point(5, 0, 9.0f, 10));
  // The cloud is changed in place. The latest pose turns (5, 0) by 90 degrees to (0, 5) and then
  // shifts it by (50, 60) to (50, 65).
  track->getTemplatePoints(cloud, -1);
  ASSERT_EQ(cloud.size(), 2u);
  EXPECT_NEAR(cloud[0].x, track->getX(-1), 1e-4);
  EXPECT_NEAR(cloud[0].y, track->getY(-1), 1e-4);
  EXPECT_NEAR(cloud[1].x, 50.0, 1e-4);
  EXPECT_NEAR(cloud[1].y, 65.0, 1e-4);
  // Colour and hue travel with the point; only the plane moves.
  EXPECT_FLOAT_EQ(cloud[1].z, 9.0f);
  EXPECT_EQ(cloud[1].r, 10);

  PointCloudRGB first;
  first.push_back(point(0, 0));
  // Born in frame 7, so 8 selects the first pose, which shifts by (1, 1).
  track->getTemplatePoints(first, 8);
  EXPECT_FLOAT_EQ(first[0].x, 1.0f);
}

// A frame outside the history stops a debug build; a release build uses the nearest pose.
TEST(TrackTest, FrameOutsideHistoryUsesNearestPose) {
  // Valid arguments here are 41 to 43, so 40 and 44 lie just outside on either side.
  const auto owner = trackWithPoses(40, {pose(0, 10, 1), pose(0, 20, 2), pose(0, 30, 3)});
  const Track& track = *owner;
  const Track empty(5, point(70, 80), 1);
#ifdef NDEBUG
  EXPECT_DOUBLE_EQ(track.getX(40), 10.0);
  EXPECT_DOUBLE_EQ(track.getX(0), 10.0);
  EXPECT_DOUBLE_EQ(track.getX(44), 30.0);
  // The largest int must still end at the last pose, so the index arithmetic may not overflow.
  EXPECT_DOUBLE_EQ(track.getY(2147483647), 3.0);
  // Without poses the position is 0, not the seed point (70, 80), and a template stays where it
  // was.
  EXPECT_DOUBLE_EQ(empty.getX(-1), 0.0);
  EXPECT_DOUBLE_EQ(empty.getRotationAngle(6), 0.0);
  PointCloudRGB cloud;
  cloud.push_back(point(2, 3));
  empty.getTemplatePoints(cloud, -1);
  EXPECT_FLOAT_EQ(cloud[0].x, 2.0f);
#else
  EXPECT_DEATH(track.getX(44), "");
  EXPECT_DEATH(track.getX(40), "");
  EXPECT_DEATH(empty.getX(-1), "");
#endif
}

namespace {

struct ClaimCase {
  std::string name;
  PointCloudRGB detections;
  // Template points already moved to their place, in the same coordinates as the detections.
  PointCloudRGB placed;
  int radius;
  std::vector<int> kept;  // indices into detections, in result order
};

PointCloudRGB cloudOf(std::initializer_list<pcl::PointXYZRGB> points) {
  PointCloudRGB cloud;
  for (const auto& p : points) cloud.push_back(p);
  return cloud;
}

}  // namespace

TEST(TrackTest, ClaimsDetectionsNearPlacedTemplate) {
  // The two points are 20 apart, so a template point at x = 20 is 10 from both: radius 11 claims
  // both, radius 9 neither.
  const PointCloudRGB pair = cloudOf({point(10, 10, 20, 1), point(30, 10, 40, 2)});
  // The x values are deliberately unsorted, which tells input order from sorted order. With
  // template points at x = 0 and 10 and radius 3, indices 1, 3 and 5 are claimed, the last at
  // distance 1.41, and 0, 2 and 4 remain.
  const PointCloudRGB row = cloudOf({point(50, 0, 1, 1), point(0, 0, 2, 2), point(40, 0, 3, 3),
                                     point(10, 0, 4, 4), point(30, 0, 5, 5), point(11, 1, 6, 6)});
  const std::vector<ClaimCase> cases = {
      {"template point near the first", pair, cloudOf({point(12, 10)}), 5, {1}},
      {"hue does not keep a point away", pair, cloudOf({point(12, 10, 520)}), 5, {1}},
      {"radius reaches both", pair, cloudOf({point(20, 10)}), 11, {}},
      {"radius short of both", pair, cloudOf({point(20, 10)}), 9, {0, 1}},
      {"zero radius claims nothing", pair, cloudOf({point(10, 10)}), 0, {0, 1}},
      {"empty template claims nothing", pair, PointCloudRGB(), 5, {0, 1}},
      {"single detection is always claimed",
       cloudOf({point(10, 10)}),
       cloudOf({point(500, 500)}),
       5,
       {}},
      {"single detection, empty template", cloudOf({point(10, 10)}), PointCloudRGB(), 5, {}},
      {"no detections", PointCloudRGB(), cloudOf({point(0, 0)}), 5, {}},
      {"unclaimed keep input order", row, cloudOf({point(0, 0), point(10, 0)}), 3, {0, 2, 4}},
      {"one detection reached by many template points",
       row,
       cloudOf({point(50, 1), point(50, -1), point(51, 0)}),
       2,
       {1, 2, 3, 4, 5}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PointCloudRGB result =
        unclaimed(c.detections, claimFlags(c.detections, c.placed, c.radius, 1));
    ASSERT_EQ(result.size(), c.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      const auto& expected = c.detections[c.kept[i]];
      EXPECT_EQ(result[i].x, expected.x);
      EXPECT_EQ(result[i].y, expected.y);
      EXPECT_EQ(result[i].z, expected.z);
      EXPECT_EQ(result[i].rgba, expected.rgba);
    }
    // The result is a single row as wide as its point count; an empty one has height 0 as well as
    // width 0.
    EXPECT_EQ(result.width, c.kept.size());
    EXPECT_EQ(result.height, c.kept.empty() ? 0u : 1u);
    EXPECT_TRUE(result.header.frame_id.empty());
  }
}
