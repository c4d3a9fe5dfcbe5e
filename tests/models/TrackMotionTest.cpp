// The identity rules that read a track's motion: the predicted start of its registration, and the
// half turn of a pose that heads against steady travel.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CloudFixtures.h"
#include "Track.h"
#include "TrackMotion.h"
#include "TrackRegistration.h"

using fixtures::grid;
using fixtures::joined;
using fixtures::model;
using fixtures::moved;
using fixtures::point;
using fixtures::pose;

namespace {

constexpr int kModelDataThreshold = 40;
constexpr int kSeparation = 2;
constexpr int kDistance = 10;
constexpr int kIterations = 50;
constexpr double kEpsilon = 1e-10;

// A live track (past its first update) that went through the given poses, one per frame.
std::unique_ptr<Track> trackThrough(const std::vector<Eigen::Matrix4f>& history) {
  auto track = std::make_unique<Track>(10, point(0, 0), 1);
  for (const auto& p : history) track->poses.push_back(p);
  track->nextFrame = 10 + static_cast<int>(history.size());
  track->isNew = false;
  track->confirmed = true;
  return track;
}

// Poses heading `degrees`, `count` frames of a walk from (x, y) by (dx, dy) per frame.
std::vector<Eigen::Matrix4f> walk(int count, float degrees, float x, float y, float dx, float dy) {
  std::vector<Eigen::Matrix4f> poses;
  for (int i = 0; i < count; ++i) poses.push_back(pose(degrees, x + i * dx, y + i * dy));
  return poses;
}

PointCloudRGB farPair() {
  PointCloudRGB cloud;
  cloud.push_back(point(900, 900));
  cloud.push_back(point(920, 900));
  return cloud;
}

TrackRules predicting(bool on) {
  TrackRules rules;
  rules.predictMotion = on;
  return rules;
}

TrackRules fixingHeadTail(bool on) {
  TrackRules rules;
  rules.fixHeadTail = on;
  return rules;
}

PointCloudRGB update(Track& track, const PointCloudRGB& detections, const Model& ant,
                     const TrackRules& rules) {
  return updatePosition(track, detections, {ant},
                        fixtures::registrationSettings(kDistance, kSeparation, kModelDataThreshold,
                                                       kIterations, kEpsilon),
                        rules);
}

double headingDegrees(const Eigen::Matrix4f& p) {
  return std::atan2(p(1, 0), p(0, 0)) * 180.0 / M_PI;
}

// The difference of two headings in degrees, -180 to 180.
double headingError(const Eigen::Matrix4f& p, double degrees) {
  return std::remainder(headingDegrees(p) - degrees, 360.0);
}

// Registration on the pixel lattice stalls short of a shift along a straight edge of points
// (the trailing points hold on to their old neighbours), so the bodies here meet their next
// position across their edges, where one iteration finds it exactly.

// A thin body along x, 21 px long, one lattice row.
PointCloudRGB thinBody() { return grid(21, 1); }

// A body along x drawn as two cross bars 12 px apart (head end and gaster end), 5 px tall:
// front-to-back symmetric, so the half-turned template fits exactly as well as the right one,
// as the registration of a real ant often finds.
PointCloudRGB body() { return joined(grid(1, 5, 1.0f, -6, 0), grid(1, 5, 1.0f, 6, 0)); }

}  // namespace

TEST(MotionPrediction, StartMovesAlongRecentMotionDampedAndCapped) {
  struct Case {
    const char* name;
    float dx, dy;            // per frame over the three poses
    float startDx, startDy;  // expected shift of the start from the latest pose
  };
  const Case cases[] = {
      {"slow walk: 0.7 of the mean displacement", 4, -2, 2.8f, -1.4f},
      {"fast walk: capped at the search distance", 30, 40, 6, 8},
      {"standing: no shift", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = trackThrough(walk(3, 35, 100, 100, c.dx, c.dy));
    const Eigen::Matrix4f last = track->poses.back();
    const Eigen::Matrix4f start = registrationStart(*track, true, kDistance);
    EXPECT_NEAR(start(0, 3), last(0, 3) + c.startDx, 1e-4);
    EXPECT_NEAR(start(1, 3), last(1, 3) + c.startDy, 1e-4);
    EXPECT_TRUE((start.topLeftCorner<3, 3>() == last.topLeftCorner<3, 3>())) << "rotation kept";
  }
}

TEST(MotionPrediction, NoPredictionWithoutThreeFoundPoses) {
  struct Case {
    const char* name;
    int poses;
    std::vector<int> lost;
    bool predict;
  };
  const Case cases[] = {
      {"just born", 1, {}, true},
      {"one frame after birth", 2, {}, true},
      {"lost in the previous frame", 5, {4}, true},
      {"lost two frames ago", 5, {2}, true},
      {"rule switched off", 5, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = trackThrough(walk(c.poses, 0, 100, 100, 5, 0));
    track->lostPoseIndices = c.lost;
    EXPECT_TRUE(registrationStart(*track, c.predict, kDistance) == track->poses.back());
  }
  // A lost frame before the window no longer matters.
  auto track = trackThrough(walk(5, 0, 100, 100, 5, 0));
  track->lostPoseIndices = {1};
  EXPECT_NEAR(registrationStart(*track, true, kDistance)(0, 3), 120 + 3.5, 1e-4);
}

// The animal crosses its body sideways 12 px a frame, beyond the 10 px search distance: from its
// last pose no template point reaches the animal, from the predicted one all do.
TEST(MotionPrediction, FastAnimalIsFollowedOnlyWithPrediction) {
  const Model ant = model(thinBody());
  for (const bool predict : {false, true}) {
    SCOPED_TRACE(predict ? "with prediction" : "without prediction");
    auto track = trackThrough(walk(3, 0, 100, 100, 0, 12));
    for (int frame = 3; frame < 8; ++frame) {
      const Eigen::Matrix4f truth = pose(0, 100, 100 + 12.0f * frame);
      const PointCloudRGB rest =
          update(*track, joined(moved(thinBody(), truth), farPair()), ant, predicting(predict));
      if (!predict) {
        EXPECT_EQ(track->lostCount, 1);
        EXPECT_NEAR(track->poses.back()(1, 3), 124, 1e-3) << "stays where it was last seen";
        break;
      }
      SCOPED_TRACE("frame " + std::to_string(frame));
      EXPECT_EQ(track->lostCount, 0);
      EXPECT_NEAR(track->poses.back()(0, 3), truth(0, 3), 0.05);
      EXPECT_NEAR(track->poses.back()(1, 3), truth(1, 3), 0.05);
      EXPECT_EQ(rest.size(), 2u) << "the animal's points claimed";
    }
  }
}

TEST(MotionPrediction, PoseWithoutDetectionsStaysWhereLastSeen) {
  auto track = trackThrough(walk(3, 0, 100, 100, 6, 0));
  PointCloudRGB one;
  one.push_back(point(130, 100));
  update(*track, one, model(body()), predicting(true));
  ASSERT_EQ(track->poses.size(), 4u);
  EXPECT_TRUE(track->poses.back() == track->poses[2]);
  EXPECT_EQ(track->lostCount, 1);
}

TEST(HeadAndTail, PoseAgainstSteadyTravelIsTurned) {
  struct Case {
    const char* name;
    float dx, dy;   // per frame
    float heading;  // of every pose, degrees
    int resolution;
    std::vector<int> lost;
    bool turned;
  };
  const Case cases[] = {
      {"heading against travel", 3, 0, 180, 1, {}, true},
      {"heading 150 degrees off travel", 0, -2, 120, 1, {}, true},
      {"heading along travel", 3, 0, 0, 1, {}, false},
      {"walking sideways, 90 degrees", 0, 3, 0, 1, {}, false},
      {"115 degrees off travel", 3, 0, 115, 1, {}, false},
      {"creeping below a pixel a frame", 0.8f, 0, 180, 1, {}, false},
      {"slow for a coarse lattice", 1.8f, 0, 180, 4, {}, false},
      {"same speed on a fine lattice", 1.8f, 0, 180, 2, {}, true},
      {"lost in the window", 3, 0, 180, 1, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = trackThrough(walk(4, c.heading, 50, 60, c.dx, c.dy));
    track->lostPoseIndices = c.lost;
    const Eigen::Matrix4f registered = track->poses.back();
    EXPECT_EQ(turnHeadingToTravel(*track, true, c.resolution), c.turned);
    const Eigen::Matrix4f& kept = track->poses.back();
    EXPECT_NEAR(headingError(kept, c.turned ? c.heading + 180 : c.heading), 0.0, 1e-3);
    EXPECT_FLOAT_EQ(kept(0, 3), registered(0, 3)) << "turned about its centre";
    EXPECT_FLOAT_EQ(kept(1, 3), registered(1, 3));
  }
  auto off = trackThrough(walk(4, 180, 50, 60, 3, 0));
  EXPECT_FALSE(turnHeadingToTravel(*off, false, 1)) << "rule switched off";
}

// A symmetric body registered back to front stays so from its own start; the rule turns the
// written pose, the next registration starts from the turned one, and the claim is unchanged.
TEST(HeadAndTail, RegisteredBackToFrontWalkerIsWrittenHeadFirst) {
  const Model ant = model(body());
  for (const bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "rule on" : "rule off");
    auto track = trackThrough(walk(3, 180, 100, 100, 4, 0));
    for (int frame = 3; frame < 6; ++frame) {
      const Eigen::Matrix4f truth = pose(0, 100 + 4.0f * frame, 100);
      const PointCloudRGB rest =
          update(*track, joined(moved(body(), truth), farPair()), ant, fixingHeadTail(fix));
      SCOPED_TRACE("frame " + std::to_string(frame));
      EXPECT_EQ(rest.size(), 2u);
      EXPECT_NEAR(track->poses.back()(0, 3), truth(0, 3), 0.05);
      EXPECT_NEAR(headingError(track->poses.back(), fix ? 0 : 180), 0.0, 0.5);
    }
  }
}
