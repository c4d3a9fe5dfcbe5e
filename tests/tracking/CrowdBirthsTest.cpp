#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "CrowdBirths.h"

// The groups a crowd's blob may still bear on: compact leftovers of a whole animal's area, never
// the fringe that placed templates leave along their outlines.

namespace {

// A w x h block of detections on the lattice of step n, its top left corner at (x, y) px.
void addBlock(PointCloudRGB& cloud, int x, int y, int w, int h, int n) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      cloud.push_back(pcl::PointXYZRGB(static_cast<float>(x + c * n), static_cast<float>(y + r * n),
                                       0, 0, 0, 0));
}

// The detections that lie in a kept group.
std::set<int> keptDetections(const std::vector<int>& groupOf) {
  std::set<int> kept;
  for (std::size_t i = 0; i < groupOf.size(); ++i)
    if (groupOf[i] >= 0) kept.insert(static_cast<int>(i));
  return kept;
}

}  // namespace

TEST(CrowdBirthsTest, OnlyGroupsOfAWholeAnimalAreKept) {
  // Lattice step 2 px; an animal of 24 detections.
  constexpr int n = 2;
  constexpr double animal = 24;
  struct Case {
    const char* what;
    std::vector<cv::Rect> blocks;  // x, y in px; width, height in lattice cells
    std::size_t keptDetections;
  };
  const Case cases[] = {
      {"an uncovered ant: one compact block", {{10, 10, 8, 3}}, 24},
      {"one cell short of an animal", {{10, 10, 23, 1}}, 0},
      {"fringe: two slivers along an outline, 28 together, a cell apart",
       {{10, 10, 14, 1}, {10, 14, 14, 1}},
       0},
      {"slivers touching at a corner are one group (8-connected)",
       {{10, 10, 12, 1}, {34, 12, 12, 1}},
       24},
      {"an ant beside a sliver: only the ant", {{10, 10, 6, 4}, {40, 10, 10, 1}}, 24},
  };
  for (const Case& c : cases) {
    PointCloudRGB cloud;
    for (const cv::Rect& b : c.blocks) addBlock(cloud, b.x, b.y, b.width, b.height, n);
    const std::vector<int> groupOf = wholeAnimalGroups(cloud, n, animal);
    ASSERT_EQ(groupOf.size(), cloud.size()) << c.what;
    EXPECT_EQ(keptDetections(groupOf).size(), c.keptDetections) << c.what;
  }
}

TEST(CrowdBirthsTest, KeptGroupsAreNumberedFromZero) {
  // Two animals apart and a sliver between them: the groups the births are booked against.
  PointCloudRGB cloud;
  addBlock(cloud, 0, 0, 5, 5, 1);
  addBlock(cloud, 20, 0, 3, 1, 1);
  addBlock(cloud, 40, 0, 5, 5, 1);
  const std::vector<int> groupOf = wholeAnimalGroups(cloud, 1, 25);
  std::set<int> numbers(groupOf.begin(), groupOf.end());
  EXPECT_EQ(numbers, (std::set<int>{-1, 0, 1}));
  EXPECT_NE(groupOf.front(), groupOf.back()) << "two animals, two groups";
  EXPECT_EQ(groupOf[25], -1) << "the sliver is no animal";
}

TEST(CrowdBirthsTest, TheLatticeStepDecidesWhatTouches) {
  // Detections 4 px apart touch on a lattice of 4 px and not on one of 2 px.
  PointCloudRGB row;
  for (int i = 0; i < 10; ++i) row.push_back(pcl::PointXYZRGB(4.0f * i, 8, 0, 0, 0, 0));
  EXPECT_EQ(keptDetections(wholeAnimalGroups(row, 4, 10)).size(), 10u);
  EXPECT_TRUE(keptDetections(wholeAnimalGroups(row, 2, 10)).empty());
  EXPECT_TRUE(wholeAnimalGroups(PointCloudRGB(), 2, 10).empty());
}
