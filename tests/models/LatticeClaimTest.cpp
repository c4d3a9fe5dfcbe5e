#include <gtest/gtest.h>
#include <pcl/kdtree/kdtree_flann.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CloudFixtures.h"
#include "LatticeClaim.h"
#include "Track.h"
#include "TrackRegistration.h"

using fixtures::point;

namespace {

// The claimed set as PCL's k-d tree finds it: a radius query per finite template point on the
// detections flattened to z = 0.
std::vector<char> referenceClaims(const PointCloudRGB& detections, const PointCloudRGB& placed,
                                  int radius) {
  std::vector<char> claimed(detections.size(), 0);
  if (detections.empty() || placed.empty() || radius <= 0) return claimed;
  auto flat = std::make_shared<PointCloudRGB>(detections);
  for (auto& p : *flat) p.z = 0.0f;
  pcl::KdTreeFLANN<pcl::PointXYZRGB> tree;
  tree.setInputCloud(flat);
  pcl::Indices found;
  std::vector<float> distances;
  for (const auto& p : placed) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    tree.radiusSearch(point(p.x, p.y), static_cast<float>(radius), found, distances);
    for (const auto i : found) claimed[static_cast<std::size_t>(i)] = 1;
  }
  return claimed;
}

PointCloudRGB latticeDetections(int spacing, int cols, int rows, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  PointCloudRGB cloud;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (chance(random) < 0.75)
        cloud.push_back(point(static_cast<float>(spacing * c), static_cast<float>(spacing * r),
                              static_cast<float>((r * cols + c) % 180)));
  return cloud;
}

// A template of the analysis resolution, as a model's opaque pixels give it, turned and shifted.
PointCloudRGB placedTemplate(int spacing, float degrees, float x, float y) {
  return fixtures::moved(fixtures::grid(9, 4, static_cast<float>(spacing)),
                         fixtures::pose(degrees, x, y));
}

}  // namespace

// The lattice claims exactly what the tree claims: every spacing, templates on and off the
// lattice (half-way points put detections exactly at the radius), turned ones, radius 0.
TEST(LatticeClaimTest, SameClaimsAsTree) {
  struct Case {
    int spacing;
    float degrees, x, y;
    int radius;
  };
  const Case cases[] = {
      {1, 0, 20, 12, 1},         {1, 0, 20, 12, 3},   {1, 0, 20.5f, 12.5f, 2},
      {1, 33, 21.3f, 9.7f, 3},   {1, 90, 18, 15, 2},  {1, 180, 20, 12, 0},
      {2, 0, 40, 24, 2},         {2, 0, 41, 25, 3},   {2, 45, 40.25f, 23.75f, 3},
      {2, 117, 37.9f, 30.1f, 5}, {4, 0, 80, 48, 4},   {4, 0, 82, 50, 4},
      {4, -60, 77.7f, 52.2f, 3}, {4, 150, 80, 48, 9}, {4, 10, 0.3f, 1.2f, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("spacing " + std::to_string(c.spacing) + ", " + std::to_string(c.degrees) +
                 " degrees at " + std::to_string(c.x) + ", " + std::to_string(c.y) + ", radius " +
                 std::to_string(c.radius));
    const PointCloudRGB detections = latticeDetections(c.spacing, 40, 30, 3);
    const PointCloudRGB placed = placedTemplate(c.spacing, c.degrees, c.x, c.y);
    std::vector<char> claimed(detections.size(), 0);
    ASSERT_TRUE(claimOnLattice(detections, placed, c.radius, c.spacing, claimed));
    EXPECT_EQ(claimed, referenceClaims(detections, placed, c.radius));
  }
}

TEST(LatticeClaimTest, EdgeCases) {
  const PointCloudRGB detections = latticeDetections(2, 10, 10, 4);
  const PointCloudRGB placed = placedTemplate(2, 20, 9, 9);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    PointCloudRGB detections, placed;
    int radius;
  };
  PointCloudRGB placedWithGaps = placed;
  placedWithGaps[0].x = nan;
  placedWithGaps[5].y = std::numeric_limits<float>::infinity();
  PointCloudRGB detectionsWithGaps = detections;
  detectionsWithGaps.push_back(point(nan, 8));
  detectionsWithGaps.push_back(point(8, 10, nan));  // hue does not count, even when missing
  PointCloudRGB onlyGaps;
  onlyGaps.push_back(point(nan, 1));
  const Case cases[] = {
      {"no detections", PointCloudRGB(), placed, 3},
      {"no template", detections, PointCloudRGB(), 3},
      {"radius 0", detections, placed, 0},
      {"negative radius", detections, placed, -2},
      {"template points that are not finite", detections, placedWithGaps, 3},
      {"template of nothing finite", detections, onlyGaps, 3},
      {"detections that are not finite", detectionsWithGaps, placed, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> claimed(c.detections.size(), 0);
    ASSERT_TRUE(claimOnLattice(c.detections, c.placed, c.radius, 2, claimed));
    EXPECT_EQ(claimed, referenceClaims(c.detections, c.placed, c.radius));
  }
}

// Detections of another lattice near the template cannot be read from cells: the lattice
// declines, and the track's claiming still matches the tree. Off-lattice detections out of
// reach do not matter.
TEST(LatticeClaimTest, OffLatticeDetectionsTakeTheTree) {
  const PointCloudRGB placed = placedTemplate(2, 30, 20.4f, 14.6f);
  const PointCloudRGB ofThree = latticeDetections(3, 15, 12, 5);
  PointCloudRGB farStray = latticeDetections(2, 25, 20, 6);
  farStray.push_back(point(200.5f, 200.25f));
  PointCloudRGB nearStray = farStray;
  nearStray.push_back(point(20.5f, 14.0f));

  struct Case {
    const char* name;
    const PointCloudRGB& detections;
    bool onLattice;
  };
  const Case cases[] = {
      {"detections of spacing 3, track of spacing 2", ofThree, false},
      {"one stray detection far away", farStray, true},
      {"one stray detection within reach", nearStray, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> claimed(c.detections.size(), 0);
    EXPECT_EQ(claimOnLattice(c.detections, placed, 3, 2, claimed), c.onLattice);
    if (!c.onLattice) {
      EXPECT_EQ(claimed, std::vector<char>(c.detections.size(), 0));
    }

    const auto expected = referenceClaims(c.detections, placed, 3);
    const PointCloudRGB kept = unclaimed(c.detections, claimFlags(c.detections, placed, 3, 2));
    std::vector<float> expectedX;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (!expected[i]) expectedX.push_back(c.detections[i].x * 1000 + c.detections[i].y);
    std::vector<float> keptX;
    for (const auto& p : kept) keptX.push_back(p.x * 1000 + p.y);
    EXPECT_EQ(keptX, expectedX);
  }
}

// A template placed far beyond the frame (a lost pose) spans too many cells: the lattice
// declines rather than allocate them.
TEST(LatticeClaimTest, HugeTemplateSpreadDeclines) {
  const PointCloudRGB detections = latticeDetections(1, 10, 10, 7);
  PointCloudRGB placed;
  placed.push_back(point(0, 0));
  placed.push_back(point(1e6f, 1e6f));
  std::vector<char> claimed(detections.size(), 0);
  EXPECT_FALSE(claimOnLattice(detections, placed, 2, 1, claimed));
}
