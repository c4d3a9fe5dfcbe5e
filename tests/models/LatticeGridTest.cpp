#include <gtest/gtest.h>
#include <pcl/search/kdtree.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CloudFixtures.h"
#include "LatticeGrid.h"
#include "SerialKdTree.h"

using fixtures::point;

namespace {

using Point = pcl::PointXYZRGB;

// Detections as the frame scan makes them: kept sites of a spacing-n lattice from (x0, y0), z a
// hue scaled by a colour factor (0 for no colour) from as many hues as given.
struct LatticeCase {
  const char* name;
  int spacing, cols, rows;
  double keep;
  float x0, y0;
  int hues;
  double colorFactor;
  double answeredShare = 0.6;  // of the queries, at least: those near the points and not tied
};

PointCloudRGB latticeCloud(const LatticeCase& c, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_int_distribution<int> hue(0, c.hues - 1);
  PointCloudRGB cloud;
  for (int r = 0; r < c.rows; ++r)
    for (int k = 0; k < c.cols; ++k)
      if (chance(random) < c.keep)
        cloud.push_back(point(c.x0 + static_cast<float>(c.spacing * k),
                              c.y0 + static_cast<float>(c.spacing * r),
                              static_cast<float>(hue(random) * 12 * c.colorFactor)));
  return cloud;
}

// Queries of every kind registration makes: on sites, half-way between them (ties), off the
// lattice from a turned and shifted template, and up to ten sites outside the cloud's box.
std::vector<Point> queriesFor(const LatticeCase& c, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> col(-10, c.cols + 10);
  std::uniform_int_distribution<int> row(-10, c.rows + 10);
  std::uniform_int_distribution<int> hue(0, c.hues - 1);
  const float spacing = static_cast<float>(c.spacing);
  std::uniform_real_distribution<float> x(c.x0 - 3 * spacing, c.x0 + spacing * (c.cols + 3));
  std::uniform_real_distribution<float> y(c.y0 - 3 * spacing, c.y0 + spacing * (c.rows + 3));
  const auto z = [&] { return static_cast<float>(hue(random) * 12 * c.colorFactor); };
  std::vector<Point> queries;
  for (int i = 0; i < 300; ++i) {
    const float half = (i % 3 == 0) ? 0.5f * spacing : 0.0f;
    queries.push_back(point(c.x0 + spacing * static_cast<float>(col(random)) + half,
                            c.y0 + spacing * static_cast<float>(row(random)) + (i % 2 ? half : 0),
                            z()));
  }
  for (const float degrees : {0.0f, 13.0f, 90.0f, 151.0f}) {
    const PointCloudRGB placed = fixtures::moved(fixtures::grid(9, 5, spacing),
                                                 fixtures::pose(degrees, x(random), y(random)));
    for (const auto& p : placed) queries.push_back(point(p.x, p.y, z()));
  }
  for (int i = 0; i < 300; ++i) queries.push_back(point(x(random), y(random), z()));
  return queries;
}

std::vector<float> coordinates(const PointCloudRGB& cloud) {
  std::vector<float> xyz;
  for (const auto& p : cloud) {
    xyz.push_back(p.x);
    xyz.push_back(p.y);
    xyz.push_back(p.z);
  }
  return xyz;
}

// How many points lie at the least distance from q, in the tree's float arithmetic.
int nearestCount(const PointCloudRGB& cloud, const Point& q) {
  float least = std::numeric_limits<float>::infinity();
  int count = 0;
  for (const auto& p : cloud) {
    float diff = q.x - p.x;
    float dist = diff * diff;
    diff = q.y - p.y;
    dist += diff * diff;
    diff = q.z - p.z;
    dist += diff * diff;
    if (dist < least) {
      least = dist;
      count = 1;
    } else if (dist == least) {
      ++count;
    }
  }
  return count;
}

struct Tally {
  int answered = 0, ties = 0, queries = 0;
};

// Every answer the grid gives is the FLANN tree's, index and distance; it gives none where the
// nearest distance is shared.
Tally expectTreeAnswers(const PointCloudRGB& cloud, const std::vector<Point>& queries) {
  const std::vector<float> xyz = coordinates(cloud);
  LatticeGrid grid;
  grid.build(xyz.data(), cloud.size());
  pcl::search::KdTree<Point> reference;
  reference.setInputCloud(std::make_shared<PointCloudRGB>(cloud));
  Tally tally;
  pcl::Indices expected;
  std::vector<float> expectedDistances;
  for (const auto& q : queries) {
    ++tally.queries;
    const bool tie = nearestCount(cloud, q) > 1;
    tally.ties += tie;
    const float query[3] = {q.x, q.y, q.z};
    int position = -1;
    float distance = -1.0f;
    if (!grid.nearestUnique(query, position, distance)) continue;
    ++tally.answered;
    EXPECT_FALSE(tie) << "query " << q.x << ", " << q.y << ", " << q.z;
    reference.nearestKSearch(q, 1, expected, expectedDistances);
    EXPECT_EQ(position, expected[0]) << "query " << q.x << ", " << q.y << ", " << q.z;
    EXPECT_EQ(distance, expectedDistances[0]);
  }
  return tally;
}

}  // namespace

// Lattices of every spacing, origins off zero and below it, sparse and full, with and without
// colour in z: the grid's answers are the tree's, ties go to the tree, and most queries near the
// points are answered.
TEST(LatticeGridTest, AnswersAreTheTreesAndTiesAreLeftToIt) {
  const LatticeCase cases[] = {
      {"spacing 1, no colour", 1, 60, 40, 0.8, 0, 0, 1, 0.0},
      {"spacing 2, colour", 2, 50, 30, 0.7, 0, 0, 20, 0.024},
      {"spacing 3, off zero", 3, 40, 30, 0.9, 300, 141, 4, 0.071},
      {"spacing 4, strong colour", 4, 40, 40, 0.9, 0, 0, 15, 0.095},
      {"full lattice, few hues", 2, 33, 17, 1.0, 0, 0, 3, 0.5},
      {"below zero", 2, 30, 30, 0.8, -37, -91, 2, 0.048},
      {"single row", 4, 200, 1, 1.0, 8, 8, 1, 0.0, 0.5},
      {"sparse", 1, 80, 80, 0.05, 0, 0, 1, 0.0},
      {"one point", 2, 1, 1, 1.0, 6, 4, 1, 0.0, 0.1},
  };
  unsigned seed = 1;
  int ties = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PointCloudRGB cloud = latticeCloud(c, ++seed);
    const Tally tally = expectTreeAnswers(cloud, queriesFor(c, ++seed));
    EXPECT_GT(tally.answered, c.answeredShare * tally.queries);
    ties += tally.ties;
  }
  EXPECT_GT(ties, 100);
}

// Points sharing a site, with the same z or another: the grid holds one point a site, so it
// leaves such a cloud to the tree, which answers as the FLANN tree does.
TEST(LatticeGridTest, PointsOnOneSiteAreLeftToTheTree) {
  PointCloudRGB twice = latticeCloud({"", 2, 20, 20, 1.0, 0, 0, 1, 0.0}, 3);
  const PointCloudRGB copy = twice;
  twice += copy;
  PointCloudRGB stacked = latticeCloud({"", 2, 20, 20, 0.8, 0, 0, 1, 0.0}, 4);
  for (const float z : {3.0f, 1.0f}) stacked.push_back(point(10, 10, z));
  std::vector<Point> queries = {point(10.2f, 10, 2.9f), point(10, 10, 0.9f),
                                point(10.9f, 10.1f, 0.0f)};
  for (int i = 0; i < 20; ++i) queries.push_back(point(2.0f * i, 2.0f * (19 - i) + 0.3f, 0.0f));

  for (const PointCloudRGB* cloud : {&twice, &stacked}) {
    const std::vector<float> xyz = coordinates(*cloud);
    LatticeGrid grid;
    grid.build(xyz.data(), cloud->size());
    EXPECT_FALSE(grid.usable());

    auto shared = std::make_shared<PointCloudRGB>(*cloud);
    pcl::search::KdTree<Point> reference;
    reference.setInputCloud(shared);
    SerialKdTree tree;
    tree.setInputCloud(shared);
    for (const auto& q : queries) {
      pcl::Indices expected, found;
      std::vector<float> expectedDistances, foundDistances;
      reference.nearestKSearch(q, 1, expected, expectedDistances);
      tree.nearestKSearch(q, 1, found, foundDistances);
      EXPECT_EQ(found, expected) << q.x << ", " << q.y << ", " << q.z;
      EXPECT_EQ(foundDistances, expectedDistances);
    }
  }
}

// Queries far from every point, clouds the grid cannot hold and queries that are not numbers are
// left to the tree.
TEST(LatticeGridTest, DeclinesWhatItCannotSettle) {
  const PointCloudRGB cloud = latticeCloud({"", 2, 20, 20, 0.9, 0, 0, 1, 0.0}, 5);
  const std::vector<float> xyz = coordinates(cloud);
  LatticeGrid grid;
  grid.build(xyz.data(), cloud.size());
  ASSERT_TRUE(grid.usable());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  int position = 0;
  float distance = 0.0f;
  for (const auto& q : std::vector<std::array<float, 3>>{
           {500, 20, 0}, {20, -300, 0}, {nan, 3, 0}, {3, 3, inf}, {-1e30f, 4, 0}})
    EXPECT_FALSE(grid.nearestUnique(q.data(), position, distance)) << q[0] << ", " << q[1];

  LatticeGrid none;
  none.build(nullptr, 0);
  EXPECT_FALSE(none.usable());
  const float query[3] = {0, 0, 0};
  EXPECT_FALSE(none.nearestUnique(query, position, distance));

  const std::vector<float> offLattice = {0.5f, 0, 0, 3, 1, 0, 7, 2, 0};
  LatticeGrid off;
  off.build(offLattice.data(), 3);
  EXPECT_FALSE(off.usable());

  // Two points a frame apart on a 1-pixel lattice: a table of the whole frame would not pay.
  const std::vector<float> thin = {0, 0, 0, 1279, 719, 0};
  LatticeGrid thinGrid;
  thinGrid.build(thin.data(), 2);
  EXPECT_FALSE(thinGrid.usable());
}

// Through the tree, as registration asks: NaN points left out, answers the FLANN tree's, also
// with several threads querying one tree at once while its walk splits nodes for the ties.
TEST(LatticeGridTest, TreeQueriedFromSeveralThreads) {
  const LatticeCase c{"", 2, 60, 40, 0.85, 0, 0, 2, 0.5};
  PointCloudRGB cloud = latticeCloud(c, 11);
  for (std::size_t i = 0; i < cloud.size(); i += 9)
    cloud[i].y = std::numeric_limits<float>::quiet_NaN();
  cloud.is_dense = false;
  const std::vector<Point> queries = queriesFor(c, 12);
  auto shared = std::make_shared<PointCloudRGB>(cloud);
  pcl::search::KdTree<Point> reference;
  reference.setInputCloud(shared);
  std::vector<int> expected(queries.size());
  std::vector<float> expectedDistances(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    pcl::Indices found;
    std::vector<float> distances;
    reference.nearestKSearch(queries[i], 1, found, distances);
    expected[i] = found[0];
    expectedDistances[i] = distances[0];
  }

  SerialKdTree tree;
  tree.setInputCloud(shared);
  constexpr int kThreads = 4;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < queries.size(); ++k) {
        const std::size_t i = (k * (t + 1) + static_cast<std::size_t>(t) * 97) % queries.size();
        const float query[3] = {queries[i].x, queries[i].y, queries[i].z};
        int index = -1;
        float distance = -1.0f;
        tree.nearestOne(query, index, distance);
        if (index != expected[i] || distance != expectedDistances[i]) ++wrong[t];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
