// Kinds told by size: which model an animal's area votes for, and the kind a track's votes choose.
#include <gtest/gtest.h>

#include <functional>

#include "KindByArea.h"

namespace {

// Only the number of points in each cloud is set; their coordinates stay at defaults, so a case
// can tell models apart by size alone, and a count of 0 makes an empty template.
std::vector<Model> modelsOfPoints(const std::vector<int>& points) {
  std::vector<Model> models(points.size());
  for (std::size_t m = 0; m < points.size(); ++m) models[m].cloud.resize(points[m]);
  return models;
}

}  // namespace

TEST(KindByArea, OnlyAClearlyNearestModelGetsTheVote) {
  // Nearness goes by ratio: 77.5 is about 1.29 times 60 and 100 is about 1.29 times 77.5, so
  // neither model wins, though 77.5 lies closer to 60 by difference. A kind of -1 means no vote.
  const struct {
    const char* what;
    std::vector<int> models;
    double points;
    int kind;
  } cases[] = {
      {"as large as the first", {100, 60}, 100, 0},
      {"as large as the second", {100, 60}, 60, 1},
      {"a little larger than the larger", {100, 60}, 120, 0},
      {"halfway between by ratio", {100, 60}, 77.5, -1},
      {"models of one size", {80, 80}, 80, -1},
      {"one size and a smaller one: the smaller", {80, 80, 40}, 42, 2},
      {"one size and a smaller one: between the twins", {80, 80, 40}, 80, -1},
      {"no area", {100, 60}, 0, -1},
      {"an empty template never wins", {0, 60}, 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kindOfArea(c.points, modelsOfPoints(c.models)), c.kind) << c.what;
}

TEST(KindByArea, VotesByAreaAndIdentificationsChooseTheKindTogether) {
  const auto anyModel = [](int) { return true; };
  // With 25 area votes weighing as one identification, the first case compares 1 + 2/25 = 1.08
  // with 30/25 = 1.2 and changes kind; 25/25 only ties.
  const struct {
    const char* what;
    std::vector<int> kindVotes, areaVotes;
    std::function<bool(int)> mayTake;
    int kind;
  } cases[] = {
      {"area outweighs one identification", {1, 0}, {2, 30}, anyModel, 1},
      {"a tie keeps the kind", {1, 0}, {0, 25}, anyModel, 0},
      {"identifications outweigh a few frames", {2, 0}, {0, 40}, anyModel, 0},
      {"no votes by area", {1, 0}, {}, anyModel, 0},
      {"a model held elsewhere is not taken", {1, 0}, {0, 90}, [](int m) { return m != 1; }, 0},
  };
  for (const auto& c : cases) {
    Track track(0, pcl::PointXYZRGB(), 1);
    // Every case starts as kind 0, the kind that a tie or a refused model must leave in place.
    track.modelIndex = 0;
    track.kindVotes = c.kindVotes;
    track.areaVotes = c.areaVotes;
    EXPECT_EQ(kindFromVotes(track, 25, c.mayTake), c.kind) << c.what;
  }
}
