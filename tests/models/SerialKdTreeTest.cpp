#include <gtest/gtest.h>
#include <pcl/registration/icp.h>
#include <pcl/search/kdtree.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CloudFixtures.h"
#include "SerialKdTree.h"

using fixtures::point;

namespace {

using Point = pcl::PointXYZRGB;
using Reference = pcl::search::KdTree<Point>;

// Detections as the frame scan makes them: every kept cell of a spacing-n lattice, z a hue from
// a few values, so that many queries are equally far from several points.
PointCloudRGB latticeCloud(int spacing, int cols, int rows, unsigned seed, double keep = 0.8) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_int_distribution<int> hue(0, 3);
  PointCloudRGB cloud;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (chance(random) < keep)
        cloud.push_back(point(static_cast<float>(spacing * c), static_cast<float>(spacing * r),
                              static_cast<float>(hue(random) * 2)));
  return cloud;
}

// Queries that tie often: lattice points, half-way points, and off-lattice points from a
// template turned and shifted by arbitrary amounts; some lie outside the cloud's box.
std::vector<Point> queriesFor(int spacing, int cols, int rows, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> col(-2, cols + 1);
  std::uniform_int_distribution<int> row(-2, rows + 1);
  std::uniform_int_distribution<int> hue(0, 4);
  std::uniform_real_distribution<float> any(-3.0f, 1.0f + static_cast<float>(spacing * cols));
  std::vector<Point> queries;
  for (int i = 0; i < 300; ++i) {
    const float half = (i % 3 == 0) ? 0.5f * static_cast<float>(spacing) : 0.0f;
    queries.push_back(point(static_cast<float>(spacing * col(random)) + half,
                            static_cast<float>(spacing * row(random)) + (i % 2 ? half : 0.0f),
                            static_cast<float>(hue(random))));
  }
  const PointCloudRGB placed = fixtures::moved(fixtures::grid(7, 5, static_cast<float>(spacing)),
                                               fixtures::pose(37.0f, any(random), any(random)));
  for (const auto& p : placed) queries.push_back(point(p.x, p.y, 1.0f));
  for (int i = 0; i < 100; ++i) queries.push_back(point(any(random), any(random), 2.0f));
  return queries;
}

void expectSameNeighbours(const PointCloudRGB& cloud, const std::vector<Point>& queries,
                          const pcl::IndicesConstPtr& indices = nullptr) {
  auto shared = std::make_shared<PointCloudRGB>(cloud);
  Reference reference;
  reference.setInputCloud(shared, indices);
  SerialKdTree tree;
  tree.setInputCloud(shared, indices);

  for (const int k : {1, 4, 9}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    pcl::Indices expected;
    pcl::Indices found;
    std::vector<float> expectedDistances;
    std::vector<float> foundDistances;
    for (const auto& q : queries) {
      ASSERT_EQ(tree.nearestKSearch(q, k, found, foundDistances),
                reference.nearestKSearch(q, k, expected, expectedDistances));
      ASSERT_EQ(found, expected) << "query " << q.x << ", " << q.y << ", " << q.z;
      ASSERT_EQ(foundDistances, expectedDistances);
    }
  }
}

}  // namespace

// The neighbour, ties included, is the one PCL's FLANN tree returns, for every lattice spacing
// and for clouds around the leaf size, with duplicates and with points PCL leaves out.
TEST(SerialKdTreeTest, SameNeighboursAsPclTreeOnLatticeClouds) {
  struct Case {
    const char* name;
    int spacing, cols, rows;
    double keep;
  };
  const Case cases[] = {
      {"spacing 1", 1, 60, 40, 0.8},  {"spacing 2", 2, 50, 30, 0.7},
      {"spacing 4", 4, 40, 40, 0.9},  {"full lattice", 2, 33, 17, 1.0},
      {"one leaf", 1, 5, 3, 1.0},     {"one more than a leaf", 1, 4, 4, 1.0},
      {"single row", 4, 200, 1, 1.0}, {"sparse", 1, 80, 80, 0.05},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PointCloudRGB cloud = latticeCloud(c.spacing, c.cols, c.rows, ++seed, c.keep);
    expectSameNeighbours(cloud, queriesFor(c.spacing, c.cols, c.rows, ++seed));
  }

  PointCloudRGB withDuplicates = latticeCloud(2, 20, 20, 99);
  const PointCloudRGB copy = withDuplicates;
  withDuplicates += copy;
  {
    SCOPED_TRACE("every point twice");
    expectSameNeighbours(withDuplicates, queriesFor(2, 20, 20, 7));
  }

  PointCloudRGB withGaps = latticeCloud(1, 30, 30, 5);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 0; i < withGaps.size(); i += 7) withGaps[i].x = nan;
  withGaps[1].z = std::numeric_limits<float>::infinity();
  withGaps.is_dense = false;
  {
    SCOPED_TRACE("non-finite points");
    expectSameNeighbours(withGaps, queriesFor(1, 30, 30, 8));
  }

  auto subset = std::make_shared<pcl::Indices>();
  for (int i = 3; i < static_cast<int>(withGaps.size()); i += 2) subset->push_back(i);
  {
    SCOPED_TRACE("indices");
    expectSameNeighbours(withGaps, queriesFor(1, 30, 30, 9), subset);
  }
}

// Points spaced ever wider along two axes make a tree whose depth exceeds the search's stack of
// pending branches (every split leaves a few far points on one side), so the search goes on by
// recursion below that depth; the neighbours stay the reference's.
TEST(SerialKdTreeTest, SameNeighboursInATreeDeeperThanTheSearchStack) {
  PointCloudRGB cloud;
  std::vector<Point> queries;
  for (int i = 0; i < 360; ++i) {
    const float far = std::pow(1.1f, static_cast<float>(i));
    cloud.push_back(point(far, 0.0f));
    cloud.push_back(point(0.0f, far));
    queries.push_back(point(far * 1.04f, 1.0f));
    queries.push_back(point(2.0f, far * 0.97f, 1.0f));
  }
  expectSameNeighbours(cloud, queries);
}

// The cases above only prove something if a tree's ties differ from the obvious rule: check
// that the reference often prefers a later point over an earlier one at the same distance.
TEST(SerialKdTreeTest, LatticeFixturesExerciseTies) {
  const PointCloudRGB cloud = latticeCloud(2, 50, 30, 3, 0.7);
  const auto queries = queriesFor(2, 50, 30, 4);
  Reference reference;
  reference.setInputCloud(std::make_shared<PointCloudRGB>(cloud));
  int laterWins = 0;
  pcl::Indices found;
  std::vector<float> distances;
  for (const auto& q : queries) {
    reference.nearestKSearch(q, 1, found, distances);
    for (int i = 0; i < found[0]; ++i) {
      const auto& p = cloud[static_cast<std::size_t>(i)];
      float d = 0.0f;
      d += (q.x - p.x) * (q.x - p.x);
      d += (q.y - p.y) * (q.y - p.y);
      d += (q.z - p.z) * (q.z - p.z);
      if (d == distances[0]) {
        ++laterWins;
        break;
      }
    }
  }
  EXPECT_GT(laterWins, 10);
}

TEST(SerialKdTreeTest, EmptyCloudFindsNothing) {
  SerialKdTree tree;
  tree.setInputCloud(std::make_shared<PointCloudRGB>());
  pcl::Indices found{4};
  std::vector<float> distances{1.0f};
  EXPECT_EQ(tree.nearestKSearch(point(1, 2), 1, found, distances), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(distances.empty());
  EXPECT_EQ(tree.size(), 0u);
}

// A tree reused for another cloud forgets the first one, and radius queries (answered by PCL's
// tree) see the current cloud too.
TEST(SerialKdTreeTest, NewCloudReplacesOldOne) {
  SerialKdTree tree;
  tree.setInputCloud(std::make_shared<PointCloudRGB>(latticeCloud(1, 10, 10, 1, 1.0)));
  pcl::Indices found;
  std::vector<float> distances;
  ASSERT_GT(tree.radiusSearch(point(0, 0), 1.5, found, distances), 0);

  PointCloudRGB far;
  far.push_back(point(100, 100));
  far.push_back(point(104, 100));
  tree.setInputCloud(std::make_shared<PointCloudRGB>(far));
  EXPECT_EQ(tree.size(), 2u);
  ASSERT_EQ(tree.nearestKSearch(point(103, 100), 1, found, distances), 1);
  EXPECT_EQ(found[0], 1);
  EXPECT_FLOAT_EQ(distances[0], 1.0f);
  EXPECT_EQ(tree.radiusSearch(point(0, 0), 1.5, found, distances), 0);
  EXPECT_EQ(tree.radiusSearch(point(101, 100), 3.5, found, distances), 2);
}

// Registration with this tree ends exactly where it ends with the tree ICP builds itself.
TEST(SerialKdTreeTest, IcpResultsUnchanged) {
  const PointCloudRGB target = latticeCloud(2, 40, 30, 11, 0.9);
  const PointCloudRGB model = fixtures::grid(9, 5, 2.0f);
  auto targetPtr = std::make_shared<PointCloudRGB>(target);
  auto source = std::make_shared<PointCloudRGB>(model);

  for (const float degrees : {0.0f, 20.0f, 170.0f}) {
    SCOPED_TRACE(degrees);
    const Eigen::Matrix4f guess = fixtures::pose(degrees, 37.3f, 22.9f);
    auto run = [&](bool serial) {
      pcl::IterativeClosestPoint<Point, Point> icp;
      icp.setInputSource(source);
      icp.setInputTarget(targetPtr);
      if (serial) {
        auto tree = std::make_shared<SerialKdTree>();
        tree->setInputCloud(targetPtr);
        icp.setSearchMethodTarget(tree, true);
      }
      icp.setMaxCorrespondenceDistance(6.0);
      icp.setMaximumIterations(30);
      PointCloudRGB aligned;
      icp.align(aligned, guess);
      return std::make_pair(Eigen::Matrix4f(icp.getFinalTransformation()), icp.getFitnessScore());
    };
    const auto own = run(false);
    const auto serial = run(true);
    EXPECT_EQ(serial.first, own.first);
    EXPECT_EQ(serial.second, own.second);
  }
}
