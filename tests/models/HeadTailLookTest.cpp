// Telling head from abdomen by look: a body whose outline is the same at both ends, darker at its
// head, placed either way round on detections that show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Alignment.h"
#include "CloudFixtures.h"
#include "HeadTailLook.h"
#include "Track.h"
#include "TrackMotion.h"
#include "TrackRegistration.h"

using fixtures::model;
using fixtures::moved;
using fixtures::pose;

namespace {

constexpr int kSeparation = 2;
constexpr int kDistance = 10;
constexpr int kIterations = 50;
constexpr double kEpsilon = 1e-10;
constexpr int kModelDataThreshold = 40;

pcl::PointXYZRGB greyPoint(float x, float y, int grey) {
  pcl::PointXYZRGB p;
  p.x = x;
  p.y = y;
  p.z = 0.0f;
  p.r = p.g = p.b = static_cast<std::uint8_t>(std::clamp(grey, 0, 255));
  p.a = 0;
  return p;
}

enum class Wider { Neither, Head, Abdomen };

// A body 21 px long and 7 px wide, its head (+x) darker than its abdomen by `contrast` grey
// levels each side of `level`, the waist between them at the level itself; one end may be a
// pixel wider each side.
PointCloudRGB body(int level = 90, int contrast = 50, Wider wider = Wider::Neither) {
  PointCloudRGB cloud;
  for (int y = -4; y <= 4; ++y)
    for (int x = -10; x <= 10; ++x) {
      const bool wide = (wider == Wider::Head && x > 5) || (wider == Wider::Abdomen && x < -5);
      if (std::abs(y) == 4 && !wide) continue;
      const int grey = x > 2 ? level - contrast : x < -2 ? level + contrast : level;
      cloud.push_back(greyPoint(static_cast<float>(x), static_cast<float>(y), grey));
    }
  return cloud;
}

RegistrationSettings settings() {
  return fixtures::registrationSettings(kDistance, kSeparation, kModelDataThreshold, kIterations,
                                        kEpsilon);
}

float headingDegrees(const Eigen::Matrix4f& p) {
  return static_cast<float>(std::atan2(p(1, 0), p(0, 0)) * 180.0 / M_PI);
}

float degreesApart(float a, float b) { return std::abs(std::remainder(a - b, 360.0f)); }

const Eigen::Matrix4f kAnimal = pose(30, 60, 50);

TEST(HeadTailLook, TheHalfTurnLooksBetterOnlyWhenTheTemplateIsPlacedTailFirst) {
  struct Case {
    const char* name;
    int animalLevel;     // the animal's grey under the video's light
    int animalContrast;  // how much darker its head is than its abdomen
    float placedDegrees;
    bool turnedBetter;
  };
  const Case cases[] = {
      {"head first", 90, 50, 30, false},
      {"tail first", 90, 50, 210, true},
      {"tail first, a little off the axis", 90, 50, 220, true},
      // The model cut under other light: the pattern counts, not the level.
      {"tail first, video 70 levels brighter", 160, 50, 210, true},
      {"head first, video 70 levels brighter", 160, 50, 30, false},
      {"tail first, video of half the contrast", 60, 25, 210, true},
  };
  const PointCloudRGB templ = body();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PointCloudRGB detections = moved(body(c.animalLevel, c.animalContrast), kAnimal);
    const Target target(detections);
    EXPECT_EQ(turnedLooksBetter(target, templ, pose(c.placedDegrees, 60, 50), kSeparation),
              c.turnedBetter);
  }
}

TEST(HeadTailLook, APatternThatMatchesLooksNoDifferentWhateverTheLight) {
  const PointCloudRGB templ = body();
  const PointCloudRGB brighter = moved(body(160), kAnimal);
  const Target target(brighter);
  EXPECT_NEAR(lookMismatch(target, templ, kAnimal, kSeparation), 0.0, 1e-9);
  EXPECT_GT(lookMismatch(target, templ, halfTurned(kAnimal), kSeparation), 1000.0);
}

TEST(HeadTailLook, ATemplateOffTheAnimalCannotBeJudged) {
  const PointCloudRGB templ = body();
  // Placed far from the animal, no template point has a detection within the radius.
  const PointCloudRGB detections = moved(body(), kAnimal);
  const Target target(detections);
  EXPECT_TRUE(std::isnan(lookMismatch(target, templ, pose(210, 300, 300), kSeparation)));
  EXPECT_FALSE(turnedLooksBetter(target, templ, pose(210, 300, 300), kSeparation));
}

TEST(HeadTailLook, APlacementTailFirstIsRegisteredAgainHeadFirst) {
  const PointCloudRGB templ = body();
  const PointCloudRGB detections = moved(body(), kAnimal);
  const Target target(detections);
  Placement tailFirst;
  tailFirst.pose = pose(212, 61, 49);
  tailFirst.fitness = 0.5f;
  const Placement faced = faceByLook(target, templ, tailFirst, settings());
  EXPECT_LT(degreesApart(headingDegrees(faced.pose), 30.0f), 1.0f);
  EXPECT_NEAR(faced.pose(0, 3), 60.0f, 1.5f);
  EXPECT_NEAR(faced.pose(1, 3), 50.0f, 1.5f);

  Placement headFirst = tailFirst;
  headFirst.pose = pose(32, 61, 49);
  const Placement kept = faceByLook(target, templ, headFirst, settings());
  EXPECT_TRUE(kept.pose.isApprox(headFirst.pose));
  EXPECT_EQ(kept.fitness, headFirst.fitness);
}

// A birth started tail first: where the outline fits both ends alike, the look turns it head
// first; where the ends differ in outline (the model's head a pixel wider each side, the
// animal's abdomen), the outline's choice stands.
TEST(HeadTailLook, ABirthFacesTheEndItsLookPrefersWhereTheOutlineCannotTell) {
  struct Case {
    const char* name;
    Wider modelWider, animalWider;
    float seedDegrees;
    float byOutline, byLook;  // the heading the birth takes without and with the rule
  };
  const Case cases[] = {
      {"ends alike in outline", Wider::Neither, Wider::Neither, 215, 210, 30},
      {"ends unlike in outline", Wider::Head, Wider::Abdomen, 25, 210, 210},
  };
  for (const Case& c : cases) {
    const PointCloudRGB detections = moved(body(90, 50, c.animalWider), kAnimal);
    const std::vector<Model> models = {model(body(90, 50, c.modelWider))};
    for (const bool byLook : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byLook ? ", by look" : ", by outline"));
      Track track(10, greyPoint(62, 51, 90), 1);
      track.seedAngle = static_cast<float>(c.seedDegrees * M_PI / 180.0);
      RegistrationSettings s = settings();
      s.headByLook = byLook;
      const RegistrationResult result = registerTrack(track, detections, models, s, TrackRules());
      ASSERT_TRUE(result.birth);
      EXPECT_EQ(result.health, TrackHealth::Confirmed);
      EXPECT_LT(degreesApart(headingDegrees(result.pose), byLook ? c.byLook : c.byOutline), 2.0f);
    }
  }
}

}  // namespace
