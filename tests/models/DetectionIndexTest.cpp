/*
 * Checks a spatial index over detections by comparing its answers with a plain scan of the same
 * points. Seeded random clouds are built into an index, queried at random centres and radii, and
 * the result must equal the scan's index list, order included. Separate cases cover an index that
 * was never built, an empty cloud, bad radii and centres, and the copying of gathered points into
 * a new cloud.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "CloudFixtures.h"
#include "DetectionIndex.h"

using fixtures::point;

namespace {

// What a gather must return: every detection within radius of (x, y) in the plane whose skip
// flag is clear, in input order.
std::vector<int> bruteForce(const PointCloudRGB& detections, float x, float y, float radius,
                            const std::vector<char>* skip) {
  std::vector<int> found;
  for (std::size_t i = 0; i < detections.size(); ++i) {
    const auto& p = detections[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || (skip && (*skip)[i])) continue;
    const float dx = p.x - x, dy = p.y - y;
    // The edge counts as inside. Squaring drops the sign, so a radius of -1 would match like 1
    // here; the random queries stay at 0 or above, and negative radii have their own test.
    if (dx * dx + dy * dy <= radius * radius) found.push_back(static_cast<int>(i));
  }
  return found;
}

struct Scatter {
  const char* name;
  // Rounding to a lattice also lets several points share one position.
  float spacing;  // > 0: points on this lattice; 0: anywhere
  int count;
  int nonFinite;      // this many points get NaN or infinite coordinates
  float strayX;       // > 0: one point this far out, which makes the cells coarse
  float cellSize;
};

PointCloudRGB scatter(const Scatter& s, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> across(0.0f, 400.0f), hue(0.0f, 180.0f);
  PointCloudRGB cloud;
  for (int i = 0; i < s.count; ++i) {
    float x = across(random), y = across(random);
    if (s.spacing > 0) {
      x = std::round(x / s.spacing) * s.spacing;
      y = std::round(y / s.spacing) * s.spacing;
    }
    cloud.push_back(point(x, y, hue(random)));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Steps of 7 spread the bad points: with 9 of them, indices 0, 7, up to 56 change, infinite for
  // even i and NaN for odd. Only x is spoilt; y stays finite.
  for (int i = 0; i < s.nonFinite; ++i)
    cloud[static_cast<std::size_t>(i * 7) % cloud.size()].x = i % 2 ? nan : inf;
  // Added last, because the test expects the stray at index size - 1.
  if (s.strayX > 0) cloud.push_back(point(s.strayX, 5.0f));
  return cloud;
}

}  // namespace

TEST(DetectionIndex, GathersExactlyTheDetectionsWithinReachInInputOrder) {
  const Scatter cases[] = {
      {"lattice of 2, cells of 20", 2.0f, 3000, 0, 0.0f, 20.0f},
      {"lattice of 1, cells of 1", 1.0f, 3000, 0, 0.0f, 1.0f},
      {"anywhere, cells of 7.5", 0.0f, 2000, 0, 0.0f, 7.5f},
      {"non-finite points", 4.0f, 1000, 9, 0.0f, 16.0f},
      {"a stray point far out", 2.0f, 1000, 0, 5.0e7f, 10.0f},
  };
  // Centres reach 30 beyond the 0 to 400 square, so some queries start outside the cloud.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> centre(-30.0f, 430.0f), reach(0.0f, 80.0f);
  for (const Scatter& c : cases) {
    SCOPED_TRACE(c.name);
    const PointCloudRGB detections = scatter(c, 17);
    DetectionIndex index;
    index.build(detections, c.cellSize);
    std::vector<char> skip(detections.size(), 0);
    for (std::size_t i = 0; i < skip.size(); i += 3) skip[i] = 1;
    std::vector<int> found;
    for (int q = 0; q < 200; ++q) {
      const float x = centre(random), y = centre(random), r = q == 0 ? 0.0f : reach(random);
      // Odd queries skip every third detection, even ones pass no flags. The same vector is reused
      // throughout, so leftovers from an earlier gather would fail the comparison.
      const std::vector<char>* flags = q % 2 ? &skip : nullptr;
      index.gather(x, y, r, flags, found);
      ASSERT_EQ(found, bruteForce(detections, x, y, r, flags)) << "query " << q;
    }
    // A gather around the stray point finds it, whatever the cells.
    if (c.strayX > 0) {
      // Near 5e7 neighbouring floats are 4 apart, so adding the radius of 1 in float leaves x
      // unchanged.
      index.gather(c.strayX, 5.0f, 1.0f, nullptr, found);
      EXPECT_EQ(found, std::vector<int>{static_cast<int>(detections.size()) - 1});
    }
  }
}

TEST(DetectionIndex, EmptyAndDegenerateInputsGatherNothing) {
  DetectionIndex index;
  // Starts filled, so an empty result proves that gather clears it even without a build.
  std::vector<int> found{1, 2};
  index.gather(0, 0, 10, nullptr, found);  // never built
  EXPECT_TRUE(found.empty());

  const PointCloudRGB none;
  index.build(none, 8.0f);
  index.gather(0, 0, 10, nullptr, found);
  EXPECT_TRUE(found.empty());

  PointCloudRGB one;
  one.push_back(point(3, 4));
  index.build(one, 8.0f);
  // The query sits exactly on the one detection, so nothing but the radius can empty the result.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), -1.0f}) {
    index.gather(3, 4, bad, nullptr, found);
    EXPECT_TRUE(found.empty()) << "radius " << bad;
  }
  index.gather(std::numeric_limits<float>::quiet_NaN(), 4, 10, nullptr, found);
  EXPECT_TRUE(found.empty());
  index.gather(3, 4, 0.0f, nullptr, found);
  EXPECT_EQ(found, std::vector<int>{0}) << "a detection at the centre is within a radius of 0";
}

TEST(DetectionIndex, CopiesTheGatheredDetectionsInOrder) {
  PointCloudRGB detections;
  for (int i = 0; i < 6; ++i) detections.push_back(point(2.0f * i, 0.0f, 10.0f * i));
  PointCloudRGB out;
  copyDetections(detections, {1, 4, 5}, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.width, 3u);
  EXPECT_EQ(out.height, 1u);
  EXPECT_FLOAT_EQ(out[0].x, 2.0f);
  EXPECT_FLOAT_EQ(out[1].z, 40.0f);
  EXPECT_FLOAT_EQ(out[2].x, 10.0f);
  // The output still holds three points here, so this also checks that an empty index list clears
  // them.
  copyDetections(detections, {}, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(out.height, 0u);
}
