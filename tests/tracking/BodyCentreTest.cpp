// Body centres: where a track's own claimed detections put its animal, and how the position a
// track reports falls back to its template's centre.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <limits>

#include "BodyCentre.h"

namespace {

pcl::PointXYZRGB at(float x, float y) {
  pcl::PointXYZRGB p;
  p.x = x, p.y = y, p.z = 0;
  return p;
}

// A straight body whose centroid lies well ahead of its middle: a wide head block and a thin
// tail, 33 points.
Model headHeavyBody() {
  Model model;
  for (int x = 2; x <= 6; ++x)
    for (int y = -2; y <= 2; ++y) model.cloud.push_back(at(x, y));
  for (int x = -6; x <= 1; ++x) model.cloud.push_back(at(x, 0));
  return model;
}

Eigen::Matrix4f poseAt(float x, float y, float angle) {
  Eigen::Affine3f pose =
      Eigen::Translation3f(x, y, 0) * Eigen::AngleAxisf(angle, Eigen::Vector3f::UnitZ());
  return pose.matrix();
}

PointCloudRGB placed(const PointCloudRGB& cloud, const Eigen::Matrix4f& pose) {
  PointCloudRGB out;
  for (const auto& p : cloud) {
    const Eigen::Vector4f q = pose * Eigen::Vector4f(p.x, p.y, 0, 1);
    out.push_back(at(q.x(), q.y()));
  }
  return out;
}

// Another animal's points beside the first, count of them.
void addNeighbour(PointCloudRGB& detections, int count) {
  for (int i = 0; i < count; ++i) detections.push_back(at(90.0f + i, 60.0f));
}

}  // namespace

TEST(BodyCentre, AnUnbentAnimalGivesItsTemplatesCentreNotItsCentroid) {
  const Model model = headHeavyBody();
  const Eigen::Matrix4f pose = poseAt(50, 30, 0.7f);
  const PointCloudRGB animal = placed(model.cloud, pose);
  const std::vector<char> all(animal.size(), 1);
  const auto centre = bodyCentre(animal, all, nullptr, model, pose, 1);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->x(), 50, 1e-4);
  EXPECT_NEAR(centre->y(), 30, 1e-4);
  // The pixels' own centroid lies two pixels ahead: a plain centroid would move every head-heavy
  // body forward.
  Eigen::Vector2f sum = Eigen::Vector2f::Zero();
  for (const auto& p : animal) sum += Eigen::Vector2f(p.x, p.y);
  EXPECT_GT((sum / animal.size() - Eigen::Vector2f(50, 30)).norm(), 2.0f);
}

TEST(BodyCentre, ATailBentAsideMovesTheCentreTowardsIt) {
  const Model model = headHeavyBody();
  const Eigen::Matrix4f pose = poseAt(40, 40, 0);
  // The tail (x < 2) swung to +y about the body's middle.
  PointCloudRGB animal;
  for (const auto& p : model.cloud) {
    if (p.x >= 2) {
      animal.push_back(at(40 + p.x, 40 + p.y));
    } else {
      const float angle = 1.2f;  // from -x towards +y
      animal.push_back(at(40 + p.x * std::cos(angle), 40 - p.x * std::sin(angle)));
    }
  }
  const auto centre =
      bodyCentre(animal, std::vector<char>(animal.size(), 1), nullptr, model, pose, 1);
  ASSERT_TRUE(centre);
  EXPECT_GT(centre->y(), 40.5f);
  EXPECT_GT(centre->x(), 40.3f) << "a bent tail reaches less far back";
}

TEST(BodyCentre, OnlyTheTracksOwnClaimPlacesIt) {
  const Model model = headHeavyBody();
  const int points = static_cast<int>(model.cloud.size());
  const Eigen::Matrix4f pose = poseAt(20, 25, -1.2f);
  const struct {
    const char* what;
    int claimedOfAnimal;      // the first ones of the animal's points
    int neighbour;            // a neighbour's points among the detections
    bool neighbourClaimed;    // this track's claim took them in
    bool neighboursOwnFirst;  // an earlier track had claimed them
    bool placed;
  } cases[] = {
      {"the whole animal", points, 0, false, false, true},
      {"a neighbour's points it did not claim", points, 20, false, false, true},
      {"a neighbour's points an earlier track claimed", points, 20, true, true, true},
      {"a neighbour's points taken in with it: too many", points, 20, true, false, false},
      {"a few of a neighbour's points taken in", points, 5, true, false, true},
      {"most of the animal hidden: too few", points * 2 / 5, 0, false, false, false},
      {"over half of the animal", points * 3 / 5, 0, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PointCloudRGB detections = placed(model.cloud, pose);
    addNeighbour(detections, c.neighbour);
    std::vector<char> claims(detections.size(), 0), before(detections.size(), 0);
    for (int i = 0; i < c.claimedOfAnimal; ++i) claims[i] = 1;
    for (std::size_t i = model.cloud.size(); i < detections.size(); ++i)
      claims[i] = c.neighbourClaimed, before[i] = c.neighboursOwnFirst;
    const auto centre = bodyCentre(detections, claims, &before, model, pose, 1);
    EXPECT_EQ(centre.has_value(), c.placed);
    if (centre && c.claimedOfAnimal == points && c.neighbour == 0) {
      EXPECT_NEAR(centre->x(), 20, 1e-4);
      EXPECT_NEAR(centre->y(), 25, 1e-4);
    }
  }
}

TEST(BodyCentre, BlocksOfPixelsTurnedAQuarterTurnKeepTheCentre) {
  // At resolution 3 a template point and a detection each stand for the 3 x 3 pixels whose
  // corner they lie at. The template's block at c covers c + (0..2, 0..2); turned a quarter
  // turn about the animal's centre t it covers t + Rc + (-2..0, 0..2), so the detection of that
  // block lies at t + Rc + (-2, 0).
  Model model;
  for (int x = -6; x <= 6; x += 3) model.cloud.push_back(at(x, x > 0 ? 3 : 0));
  const float quarter = static_cast<float>(std::acos(0.0));
  const Eigen::Matrix4f pose = poseAt(32, 60, quarter);
  PointCloudRGB animal;
  for (const auto& c : model.cloud) animal.push_back(at(32 - c.y - 2, 60 + c.x));
  const auto centre =
      bodyCentre(animal, std::vector<char>(animal.size(), 1), nullptr, model, pose, 3);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->x(), 32, 1e-4);
  EXPECT_NEAR(centre->y(), 60, 1e-4);
}

TEST(BodyCentre, ALostOrUnmeasuredPoseReportsTheTemplatesCentre) {
  const std::vector<Model> models{headHeavyBody()};
  Track track(1, at(0, 0), 0);
  const struct {
    const char* what;
    TrackHealth health;
    int claimed;  // of the animal's points
    bool measured;
  } frames[] = {
      {"born", TrackHealth::Confirmed, 33, true},
      {"found", TrackHealth::Found, 33, true},
      {"lost", TrackHealth::Lost, 33, false},
      {"found with too small a claim", TrackHealth::Found, 10, false},
      {"found again", TrackHealth::Found, 33, true},
  };
  for (std::size_t f = 0; f < std::size(frames); ++f) {
    // The template off the animal by (2, -1): a bent body's template.
    const Eigen::Matrix4f animalPose = poseAt(10.0f + 3 * f, 20, 0.3f);
    RegistrationResult result;
    result.pose = poseAt(12.0f + 3 * f, 19, 0.3f);
    result.health = frames[f].health;
    const PointCloudRGB detections = placed(models[0].cloud, animalPose);
    result.claims.assign(detections.size(), 0);
    for (int i = 0; i < frames[f].claimed; ++i) result.claims[i] = 1;
    track.poses.push_back(result.pose);
    recordBodyCentre(track, result, detections, nullptr, models, 1);
  }
  ASSERT_EQ(track.bodyCentres.size(), std::size(frames));
  for (std::size_t f = 0; f < std::size(frames); ++f) {
    SCOPED_TRACE(frames[f].what);
    const int n = track.startFrame + static_cast<int>(f) + 1;
    const double x = frames[f].measured ? 10.0 + 3 * f : 12.0 + 3 * f;
    const double y = frames[f].measured ? 20.0 : 19.0;
    EXPECT_NEAR(track.reportedX(n), x, 1e-4);
    EXPECT_NEAR(track.reportedY(n), y, 1e-4);
    EXPECT_NEAR(track.getX(n), 12.0 + 3 * f, 1e-4) << "the template's pose is kept";
  }
  // A pose added without a measurement (a track written by an older run) and the latest pose.
  track.poses.push_back(poseAt(40, 41, 0));
  EXPECT_EQ(track.reportedX(-1), 40.0);
  EXPECT_EQ(track.reportedY(-1), 41.0);
}

TEST(BodyCentre, CopiesOfPosesTakeTheirBodyCentres) {
  Track tracked(4, at(0, 0), 7);
  for (int k = 0; k < 4; ++k) {
    tracked.poses.push_back(poseAt(10.0f * k, 5, 0));
    tracked.bodyCentres.emplace_back(10.0f * k + 1, 6);
  }
  tracked.bodyCentres[2] = Eigen::Vector2f::Constant(std::numeric_limits<float>::quiet_NaN());
  // A copy from the tracker's second frame on that holds its third pose over a gap in the fourth.
  Track copy(5, at(0, 0), 0);
  copy.poses = {tracked.poses[1], tracked.poses[2], tracked.poses[2]};
  Track untouched(4, at(0, 0), 1);
  untouched.poses = {poseAt(3, 3, 0)};
  carryBodyCentres({&tracked}, {&copy, &untouched});
  const struct {
    int frame;  // the copy's frame, counted as the tracker counts them
    double x, y;
  } expected[] = {{5, 11, 6}, {6, 20, 5}, {7, 20, 5}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.frame);
    EXPECT_EQ(copy.reportedX(e.frame + 1), e.x);
    EXPECT_EQ(copy.reportedY(e.frame + 1), e.y);
  }
  EXPECT_EQ(untouched.reportedX(-1), 3.0);
}
