#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CloudFixtures.h"
#include "Identification.h"
#include "Track.h"
#include "TrackRegistration.h"

using fixtures::grid;
using fixtures::joined;
using fixtures::model;
using fixtures::moved;
using fixtures::point;
using fixtures::pose;

namespace {

constexpr int kModelDataThreshold = 40;
constexpr int kSeparation = 10;
constexpr int kDistance = 15;
constexpr int kIterations = 30;
constexpr double kEpsilon = 1e-10;

PointCloudRGB farPair() {
  PointCloudRGB cloud;
  cloud.push_back(point(900, 900));
  cloud.push_back(point(920, 900));
  return cloud;
}

// A track that already went through its first update and now stands at the given pose.
std::unique_ptr<Track> liveTrack(const Eigen::Matrix4f& at, int modelIndex = 0) {
  auto track = std::make_unique<Track>(10, point(at(0, 3), at(1, 3)), 1);
  track->poses.push_back(at);
  track->nextFrame = 11;
  track->isNew = false;
  track->confirmed = true;
  track->modelIndex = modelIndex;
  return track;
}

std::unique_ptr<Track> newTrack(float seedX, float seedY) {
  return std::make_unique<Track>(10, point(seedX, seedY), 1);
}

RegistrationSettings settings(int iterations = kIterations, int threads = 1) {
  return fixtures::registrationSettings(kDistance, kSeparation, kModelDataThreshold, iterations,
                                        kEpsilon, threads);
}

PointCloudRGB update(Track& track, const PointCloudRGB& detections,
                     const std::vector<Model>& models, int iterations = kIterations) {
  return updatePosition(track, detections, models, settings(iterations));
}

// The registration of a template as the only model, without changing the track.
RegistrationResult registerTemplate(const Track& track, const PointCloudRGB& detections,
                                    const PointCloudRGB& templ, int iterations = kIterations) {
  return registerTrack(track, detections, {model(templ)}, settings(iterations), TrackRules());
}

int identify(const Track& track, const PointCloudRGB& detections,
             const std::vector<Model>& models) {
  return registerTrack(track, detections, models, settings(), TrackRules()).modelIndex;
}

void expectPoseNear(const Eigen::Matrix4f& actual, const Eigen::Matrix4f& expected,
                    double translation, double degrees) {
  EXPECT_NEAR(actual(0, 3), expected(0, 3), translation);
  EXPECT_NEAR(actual(1, 3), expected(1, 3), translation);
  EXPECT_NEAR(actual(2, 3), expected(2, 3), translation);
  const double heading = std::atan2(actual(1, 0), actual(0, 0));
  const double expectedHeading = std::atan2(expected(1, 0), expected(0, 0));
  EXPECT_NEAR(std::remainder(heading - expectedHeading, 2 * M_PI) * 180 / M_PI, 0.0, degrees);
}

Eigen::Matrix4f translation(float x, float y) { return pose(0, x, y); }

Eigen::Matrix4f halfTurnAt(float x, float y) {
  Eigen::Matrix4f m = translation(x, y);
  m(0, 0) = -1;
  m(1, 1) = -1;
  return m;
}

// A model sampled at analysis resolution 3: a body and a head of another hue, z being the hue
// times the colour factor. The lattice is sparse enough for ICP to recover a 20 degree turn.
PointCloudRGB ant(float colourFactor) {
  PointCloudRGB cloud = grid(9, 4, 3.0f);
  cloud.push_back(point(15, 0));
  for (auto& p : cloud) p.z = (p.x > 5 ? 20 : 100) * colourFactor;
  return cloud;
}

// A line along x with a head at its +x end: turned by half a turn it fits only itself turned.
PointCloudRGB arrow() {
  PointCloudRGB cloud = grid(21, 1);
  for (const float y : {-2.0f, -1.0f, 1.0f, 2.0f})
    for (const float x : {8.0f, 9.0f, 10.0f}) cloud.push_back(point(x, y));
  return cloud;
}

}  // namespace

TEST(RegistrationTest, RecoversKnownRigidMotion) {
  for (const float colourFactor : {0.0f, 0.2f, 1.0f}) {
    SCOPED_TRACE(colourFactor);
    const PointCloudRGB templ = ant(colourFactor);
    const Eigen::Matrix4f start = translation(100, 100);
    const Eigen::Matrix4f truth = pose(20, 103, 98);
    const PointCloudRGB detections = joined(moved(templ, truth), farPair());

    const auto track = liveTrack(start);
    const RegistrationResult found = registerTemplate(*track, detections, templ, 50);
    expectPoseNear(found.pose, truth, 0.05, 0.2);
    EXPECT_LT(found.fitness, 1e-3f);
    EXPECT_EQ(static_cast<double>(found.fitness), static_cast<double>(float(found.firstStartFitness)));
    EXPECT_TRUE(found.converged);
    EXPECT_GT(found.iterations, 0);
    EXPECT_LE(found.iterations, 50);

    // The update finds the same pose, claims the animal and hands on the rest.
    auto updated = liveTrack(start);
    const PointCloudRGB rest = update(*updated, detections, {model(templ)}, 50);
    ASSERT_EQ(updated->poses.size(), 2u);
    expectPoseNear(updated->poses.back(), truth, 0.05, 0.2);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].x, 900.0f);
    EXPECT_EQ(rest[1].x, 920.0f);
    EXPECT_EQ(updated->lostCount, 0);
    EXPECT_FALSE(updated->isNew);
  }
}

TEST(RegistrationTest, LostTrackStaysAndCountsUntilItFindsItsAnimalAgain) {
  const PointCloudRGB templ = grid(10, 10);  // 100 points: lost below 0.4 * 40 = 16 claimed
  const std::vector<Model> models = {model(templ)};
  const Eigen::Matrix4f at = pose(30, 100, 100);
  auto track = liveTrack(at);

  const PointCloudRGB elsewhere = grid(5, 5, 1.0f, 300, 300);
  for (int frame = 1; frame <= 3; ++frame) {
    const PointCloudRGB rest = update(*track, elsewhere, models, 20);
    EXPECT_EQ(rest.size(), elsewhere.size());
    EXPECT_TRUE(track->poses.back() == at) << "frame " << frame;
    EXPECT_EQ(track->lostCount, frame);
  }
  EXPECT_EQ(track->lostPoseIndices, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(track->nextFrame, 14);

  const PointCloudRGB rest = update(*track, joined(moved(templ, at), elsewhere), models);
  EXPECT_EQ(rest.size(), elsewhere.size());
  EXPECT_EQ(track->lostCount, 0);
  EXPECT_EQ(track->lostPoseIndices, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(track->poses.size(), 5u);
  expectPoseNear(track->poses.back(), at, 0.01, 0.1);
}

// First model 250 points at 40 %: a new track needs more than 100 claimed points.
TEST(RegistrationTest, NewTrackConfirmedOnlyAboveThreshold) {
  const std::vector<Model> models = {model(grid(25, 10))};
  for (const int clusterSize : {100, 101}) {
    SCOPED_TRACE(clusterSize);
    PointCloudRGB detections = grid(10, 10, 1.0f, 200, 200);
    if (clusterSize == 101) detections.push_back(point(200, 205.5f));
    detections += farPair();

    auto track = newTrack(200, 200);
    const PointCloudRGB rest = update(*track, detections, models);
    ASSERT_EQ(rest.size(), 2u) << "the whole cluster is claimed";
    EXPECT_EQ(track->confirmed, clusterSize == 101);
    EXPECT_EQ(track->poses.size(), 1u);
    EXPECT_EQ(track->nextFrame, 11);
    EXPECT_TRUE(track->isNew);
    EXPECT_EQ(track->lostCount, 0);
    EXPECT_TRUE(track->lostPoseIndices.empty());
  }
}

// The track carries the small second model, but health is judged against the first model:
// 250 points at 40 % make 100, and a live track is lost below 40 claimed points.
TEST(RegistrationTest, HealthUsesFirstModelForEveryTrack) {
  const std::vector<Model> models = {model(grid(25, 10)), model(grid(5, 5))};
  for (const int clusterSize : {39, 40}) {
    SCOPED_TRACE(clusterSize);
    PointCloudRGB cluster = grid(8, 5, 1.0f, 100, 100);
    if (clusterSize == 39) cluster.erase(cluster.begin());
    auto track = liveTrack(translation(100, 100), 1);
    track->lostCount = 2;
    track->lostPoseIndices = {0};

    const PointCloudRGB rest = update(*track, joined(cluster, farPair()), models);
    ASSERT_EQ(rest.size(), 2u) << "the whole cluster is claimed";
    EXPECT_EQ(track->modelIndex, 1);
    if (clusterSize == 39) {
      EXPECT_EQ(track->lostCount, 3);
      EXPECT_EQ(track->lostPoseIndices, (std::vector<int>{0, 1}));
    } else {
      EXPECT_EQ(track->lostCount, 0);
      EXPECT_EQ(track->lostPoseIndices, (std::vector<int>{0}));
    }
  }
}

TEST(RegistrationTest, FirstUpdateChoosesModel) {
  const PointCloudRGB square = grid(4, 4, 3.0f);
  const PointCloudRGB bar = grid(10, 2, 3.0f);
  const PointCloudRGB detections = joined(moved(square, translation(200, 200)), farPair());

  auto single = newTrack(201, 199);
  single->modelIndex = 7;
  update(*single, detections, {model(bar)});
  EXPECT_EQ(single->modelIndex, 0);

  auto reversed = newTrack(201, 199);
  update(*reversed, detections, {model(square), model(bar)});
  EXPECT_EQ(reversed->modelIndex, 0);

  // The update's registration with the chosen model is the same as a registration of its own.
  auto chosen = newTrack(201, 199);
  const PointCloudRGB rest = update(*chosen, detections, {model(bar), model(square)});
  EXPECT_EQ(chosen->modelIndex, 1);
  EXPECT_EQ(rest.size(), 2u);
  EXPECT_TRUE(chosen->confirmed);

  const auto alone = newTrack(201, 199);
  const RegistrationResult result = registerTemplate(*alone, detections, square);
  const Eigen::Matrix4f own = result.pose;
  EXPECT_TRUE(chosen->poses.back() == own);
  EXPECT_EQ(chosen->fitness, result.fitness);
  EXPECT_EQ(chosen->firstStartFitness, result.firstStartFitness);
  EXPECT_EQ(static_cast<int>(result.fitness), 0);
  // The square fits as well turned by half a turn, so only its position is known.
  EXPECT_NEAR(own(0, 3), 200.0, 0.05);
  EXPECT_NEAR(own(1, 3), 200.0, 0.05);
}

TEST(RegistrationTest, IdentifyPicksBestFittingModel) {
  const Model square = model(grid(10, 10), "square.png");
  const Model bar = model(grid(30, 3), "bar.png");
  const Model empty = model(PointCloudRGB(), "empty.png");
  const PointCloudRGB detections = joined(grid(10, 10, 1.0f, 200, 200), farPair());
  struct Case {
    std::string name;
    std::vector<Model> models;
    int expected;
  };
  const std::vector<Case> cases = {
      {"bar, square", {bar, square}, 1},
      {"square, bar", {square, bar}, 0},
      {"identical models tie", {square, square}, 0},
      {"empty template never wins", {empty, square}, 1},
      {"empty template after", {square, empty}, 0},
      {"empty template behind a poor fit", {empty, bar}, 1},
      {"only empty templates", {empty, empty}, 0},
      {"no models", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = newTrack(200, 200);
    EXPECT_EQ(identify(*track, detections, c.models), c.expected);
  }
}

// One template point cannot be registered (too few correspondences), so both starts stay at the
// seed and the score is the squared distance to the detection at the seed.
TEST(RegistrationTest, IdentifyComparesTruncatedScores) {
  const auto scoring = [](float squaredDistance) {
    PointCloudRGB cloud;
    cloud.push_back(point(std::sqrt(squaredDistance), 0));
    return model(cloud);
  };
  const PointCloudRGB detections = [] {
    PointCloudRGB cloud;
    cloud.push_back(point(0, 0));
    cloud.push_back(point(1000, 1000));
    return cloud;
  }();
  struct Case {
    float first, second;
    int expected;
  };
  for (const Case& c : {Case{2.9f, 2.1f, 0}, Case{3.2f, 2.8f, 1}, Case{2.1f, 2.9f, 0}}) {
    SCOPED_TRACE(std::to_string(c.first) + " vs " + std::to_string(c.second));
    auto track = newTrack(0, 0);
    EXPECT_EQ(identify(*track, detections, {scoring(c.first), scoring(c.second)}), c.expected);
  }
}

// A single template point at (3, 0) stays where each start puts it: at (3, 0) for the first start
// and (-3, 0) for the turned one, so the fitness of both is known exactly.
TEST(RegistrationTest, NewTrackKeepsBetterOfTwoStarts) {
  PointCloudRGB templ;
  templ.push_back(point(3, 0));
  struct Case {
    std::string name;
    float detectionX, otherX;
    bool turned;
    float fitness;
    double firstStartFitness;
  };
  const std::vector<Case> cases = {
      {"tie keeps the first start", 0, 500, false, 9, 9},
      {"turned start fits better", -3, 500, true, 0, 36},
      {"first start fits better", 3, -2, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointCloudRGB detections;
    detections.push_back(point(c.detectionX, 0));
    detections.push_back(point(c.otherX, 0));
    const auto track = newTrack(0, 0);
    const RegistrationResult found = registerTemplate(*track, detections, templ);
    EXPECT_TRUE(found.pose == (c.turned ? halfTurnAt(0, 0) : translation(0, 0)));
    EXPECT_EQ(found.fitness, c.fitness);
    EXPECT_EQ(found.firstStartFitness, c.firstStartFitness);
  }
}

TEST(RegistrationTest, NewTrackTurnedTheOtherWayIsFound) {
  const PointCloudRGB templ = arrow();
  const Eigen::Matrix4f truth = pose(180, 50, 40);
  const PointCloudRGB detections = joined(moved(templ, truth), farPair());

  auto track = newTrack(50, 40);
  const PointCloudRGB rest = update(*track, detections, {model(templ)});
  ASSERT_EQ(track->poses.size(), 1u);
  expectPoseNear(track->poses.back(), truth, 0.05, 0.5);
  EXPECT_GT(track->firstStartFitness, 0.5) << "the unturned start cannot fit the head";
  EXPECT_LT(track->fitness, 1e-3f);
  EXPECT_EQ(rest.size(), 2u);
}

TEST(RegistrationTest, FewerThanTwoDetectionsKeepLatestPose) {
  const std::vector<Model> models = {model(grid(10, 10))};
  const Eigen::Matrix4f at = pose(30, 100, 100);
  auto track = liveTrack(at);
  PointCloudRGB one;
  one.push_back(point(101, 100));
  for (const PointCloudRGB& detections : {one, PointCloudRGB()}) {
    const PointCloudRGB rest = update(*track, detections, models);
    EXPECT_TRUE(rest.empty());
    EXPECT_TRUE(track->poses.back() == at);
  }
  EXPECT_EQ(track->poses.size(), 3u);
  EXPECT_EQ(track->lostCount, 2);
  EXPECT_EQ(track->lostPoseIndices, (std::vector<int>{1, 2}));

  // A new track stays at its seed, whether or not there is a choice of model to make. With a
  // choice, identification still runs: the small model lies closer to a lone detection.
  const std::vector<Model> two = {models[0], model(grid(3, 3))};
  struct Case {
    const std::vector<Model>* library;
    PointCloudRGB detections;
    int modelIndex;
  };
  for (const Case& c :
       {Case{&models, one, 0}, Case{&models, {}, 0}, Case{&two, one, 1}, Case{&two, {}, 0}}) {
    SCOPED_TRACE(std::to_string(c.library->size()) + " models, " +
                 std::to_string(c.detections.size()) + " detections");
    auto seeded = newTrack(101, 100);
    const PointCloudRGB rest = update(*seeded, c.detections, *c.library);
    EXPECT_TRUE(rest.empty());
    ASSERT_EQ(seeded->poses.size(), 1u);
    EXPECT_TRUE(seeded->poses.back() == translation(101, 100));
    EXPECT_EQ(seeded->modelIndex, c.modelIndex);
    EXPECT_FALSE(seeded->confirmed);
    EXPECT_EQ(seeded->nextFrame, 11);
  }
}

// Hue that varies across the animal (a blend at its edges, a shade gradient) must not tilt the
// pose out of the image plane: the translation is the reported position of the animal.
TEST(RegistrationTest, HueGradientDoesNotMoveThePositionOffTheAnimal) {
  const PointCloudRGB templ = grid(12, 5, 6.0f, 0.0f, 0.0f, 100.0f);
  const Eigen::Matrix4f truth = pose(15.0f, 120.0f, 80.0f);
  PointCloudRGB detections = moved(templ, truth);
  for (std::size_t i = 0; i < detections.size(); ++i)
    detections[i].z = 100.0f + 0.1f * templ[i].x;

  const auto track = liveTrack(pose(13.0f, 119.5f, 80.5f));
  const Eigen::Matrix4f found = registerTemplate(*track, detections, templ).pose;

  expectPoseNear(found, truth, 0.3, 1.0);
  EXPECT_FLOAT_EQ(found(2, 0), 0.0f);
  EXPECT_FLOAT_EQ(found(2, 1), 0.0f);
  EXPECT_FLOAT_EQ(found(2, 3), 0.0f) << "a shift in hue would let a template slide onto another "
                                        "kind's colour";
}

// Identification's registrations may run on several threads: the chosen model, the pose and the
// scores are those of one registration after another, however many threads take part.
TEST(RegistrationTest, IdentificationDoesNotDependOnThreads) {
  const std::vector<Model> models = {model(grid(30, 3), "bar.png"), model(ant(1.0f), "ant.png"),
                                     model(grid(10, 10), "square.png"),
                                     model(arrow(), "arrow.png")};
  const PointCloudRGB detections =
      joined(joined(moved(ant(1.0f), pose(25, 200, 150)), moved(arrow(), pose(-70, 260, 140))),
             grid(40, 2, 1.0f, 230, 190));
  struct Outcome {
    int modelIndex;
    Eigen::Matrix4f pose;
    float fitness;
    double firstStartFitness;
    std::size_t remaining;
  };
  auto identifyWith = [&](int threads, float seedX, float seedY) {
    auto track = newTrack(seedX, seedY);
    const PointCloudRGB remaining = updatePosition(*track, detections, models, settings(kIterations, threads));
    return Outcome{track->modelIndex, track->poses.back(), track->fitness, track->firstStartFitness,
                   remaining.size()};
  };
  for (const auto& seed : {std::make_pair(201.0f, 149.0f), std::make_pair(258.0f, 141.0f),
                           std::make_pair(230.0f, 190.0f)}) {
    SCOPED_TRACE(seed.first);
    const Outcome serial = identifyWith(1, seed.first, seed.second);
    for (const int threads : {2, 3, 8}) {
      const Outcome parallel = identifyWith(threads, seed.first, seed.second);
      EXPECT_EQ(parallel.modelIndex, serial.modelIndex);
      EXPECT_TRUE(parallel.pose == serial.pose);
      EXPECT_EQ(parallel.fitness, serial.fitness);
      EXPECT_EQ(parallel.firstStartFitness, serial.firstStartFitness);
      EXPECT_EQ(parallel.remaining, serial.remaining);
    }
  }
}

namespace {

int threadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

}  // namespace

TEST(RegistrationTest, IdentificationByLookIsTheSameWhileTheLookTablesWarmUp) {
  const std::vector<Model> models = {model(ant(1.0f), "ant.png"), model(arrow(), "arrow.png")};
  const PointCloudRGB detections = moved(ant(1.0f), pose(25, 200, 150));
  RegistrationSettings bylook = settings();
  bylook.identifyByLook = true;
  const auto identifyByLook = [&] {
    auto track = newTrack(201.0f, 149.0f);
    updatePosition(*track, detections, models, bylook);
    return std::make_pair(track->modelIndex, Eigen::Matrix4f(track->poses.back()));
  };
  const int before = threadCount();
  std::pair<int, Eigen::Matrix4f> whileWarming;
  {
    // The first of the process (unless an earlier test converted colours): the comparison waits
    // for it.
    const LookTablesWarmUp warmUp(true);
    whileWarming = identifyByLook();
  }
  EXPECT_EQ(threadCount(), before) << "a warm-up leaves no thread";
  {
    // The tables are built: no thread is started again, nor when kinds are not told by look.
    const LookTablesWarmUp again(true), notWanted(false);
    EXPECT_EQ(threadCount(), before);
  }
  const auto afterwards = identifyByLook();
  EXPECT_EQ(whileWarming.first, afterwards.first);
  EXPECT_TRUE(whileWarming.second == afterwards.second);
}
