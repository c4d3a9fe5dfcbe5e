#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CloudFixtures.h"
#include "Track.h"
#include "TrackRegistration.h"

using fixtures::grid;
using fixtures::joined;
using fixtures::model;
using fixtures::point;

namespace {

constexpr int kModelDataThreshold = 40;
constexpr int kSeparation = 10;
constexpr int kDistance = 15;
constexpr int kIterations = 30;
constexpr double kEpsilon = 1e-10;

// Models 0 (a square) and 1 (a bar); the detections are a square animal at (200, 200) and two
// far points.
const std::vector<Model>& squareAndBar() {
  static const std::vector<Model> models = {model(grid(10, 10), "square.png"),
                                            model(grid(30, 3), "bar.png")};
  return models;
}

PointCloudRGB squareAnimal() {
  PointCloudRGB far;
  far.push_back(point(900, 900));
  far.push_back(point(920, 900));
  return joined(grid(10, 10, 1.0f, 200, 200), far);
}

PointCloudRGB update(Track& track, const PointCloudRGB& detections,
                     const std::vector<Model>& models, const TrackRules& rules = {}) {
  return updatePosition(track, detections, models,
                        fixtures::registrationSettings(kDistance, kSeparation, kModelDataThreshold,
                                                       kIterations, kEpsilon),
                        rules);
}

// A track born on the square animal as the bar (a wrong first identification, as when a newborn
// track covers two animals), one frame old.
std::unique_ptr<Track> bornAsBar() {
  auto track = std::make_unique<Track>(10, point(200, 200), 1);
  Eigen::Matrix4f at = Eigen::Matrix4f::Identity();
  at(0, 3) = 200;
  at(1, 3) = 200;
  track->poses.push_back(at);
  track->nextFrame = 11;
  track->isNew = false;
  track->confirmed = true;
  track->modelIndex = 1;
  track->kindVotes = {0, 1};
  return track;
}

}  // namespace

// Rechecks every two frames: the first (age 2) ties the birth's choice and keeps it, the second
// (age 4) makes the square the majority.
TEST(IdentityRulesTest, RecheckKeepsTheKindChosenMostOften) {
  struct Case {
    std::string name;
    int recheckFrames;
    std::vector<int> heldByOthers;  // empty: duplicate types allowed
    std::vector<int> kindAfterEachUpdate;
  };
  const std::vector<Case> cases = {
      {"never rechecked", 0, {}, {1, 1, 1, 1, 1}},
      {"majority wins, a tie keeps the current kind", 2, {}, {1, 1, 1, 0, 0}},
      {"a kind held by another live track is never taken", 2, {1, 0}, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = bornAsBar();
    TrackRules rules;
    rules.recheckFrames = c.recheckFrames;
    std::vector<int> live = c.heldByOthers;
    if (!live.empty()) {
      ++live[1];  // the track's own
      rules.liveTracksPerModel = &live;
    }
    std::vector<int> kinds;
    for (std::size_t i = 0; i < c.kindAfterEachUpdate.size(); ++i) {
      update(*track, squareAnimal(), squareAndBar(), rules);
      kinds.push_back(track->modelIndex);
      EXPECT_EQ(track->lostCount, 0);
    }
    EXPECT_EQ(kinds, c.kindAfterEachUpdate);
  }
}

TEST(IdentityRulesTest, OnlyATrackFoundAndAloneVotes) {
  for (const bool lost : {false, true})
    for (const bool alone : {false, true}) {
      SCOPED_TRACE(std::string(lost ? "lost" : "found") + (alone ? ", alone" : ", in contact"));
      auto track = bornAsBar();
      track->lostCount = lost ? 1 : 0;
      TrackRules rules;
      rules.recheckFrames = 1;
      rules.aloneForRecheck = alone;
      update(*track, squareAnimal(), squareAndBar(), rules);
      const bool votes = !lost && alone;
      EXPECT_EQ(track->kindVotes, (std::vector<int>{votes ? 1 : 0, 1}));
    }
}

// A birth on the square animal with some models held by live tracks.
TEST(IdentityRulesTest, BirthTakesTheBestFreeModelOrIsRefused) {
  struct Case {
    std::string name;
    std::vector<Model> models;
    std::vector<int> live;  // empty: duplicate types allowed
    int expectedModel;
    bool confirmed;
  };
  const std::vector<Model>& two = squareAndBar();
  const std::vector<Case> cases = {
      {"duplicates allowed", two, {}, 0, true},
      {"no model held", two, {0, 0}, 0, true},
      {"best model held: next best", two, {1, 0}, 1, true},
      {"every model held: refused", two, {1, 1}, 0, false},
      {"the only model held: refused", {two[0]}, {1}, 0, false},
      {"the only model free", {two[0]}, {0}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = std::make_unique<Track>(10, point(201, 199), 1);
    TrackRules rules;
    if (!c.live.empty()) rules.liveTracksPerModel = &c.live;
    const PointCloudRGB rest = update(*track, squareAnimal(), c.models, rules);
    EXPECT_EQ(track->modelIndex, c.expectedModel);
    EXPECT_EQ(track->confirmed, c.confirmed);
    // Confirmed or refused, the animal's points are claimed: it does not seed another attempt.
    EXPECT_EQ(rest.size(), 2u);
  }
}
