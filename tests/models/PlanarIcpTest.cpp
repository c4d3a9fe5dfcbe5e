#include <gtest/gtest.h>
#include <pcl/registration/icp.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CloudFixtures.h"
#include "PlanarEstimation.h"
#include "PlanarIcp.h"

using fixtures::point;

namespace {

using Point = pcl::PointXYZRGB;

// The registration library's ICP as the tracker ran it, with the library's own k-d tree.
class LibraryIcp : public pcl::IterativeClosestPoint<Point, Point> {
 public:
  int iterationsRun() const { return nr_iterations_; }
};

Alignment libraryAlign(const PointCloudRGB& target, const PointCloudRGB& source,
                       const Eigen::Matrix4f& start, const IcpLimits& limits) {
  LibraryIcp icp;
  icp.setTransformationEstimation(std::make_shared<PlanarRigidEstimation>());
  icp.setInputSource(std::make_shared<PointCloudRGB>(source));
  icp.setInputTarget(std::make_shared<PointCloudRGB>(target));
  icp.setMaxCorrespondenceDistance(limits.maxCorrespondenceDistance);
  icp.setMaximumIterations(limits.maxIterations);
  icp.setTransformationEpsilon(limits.transformationEpsilon);
  icp.setRANSACIterations(0);
  PointCloudRGB aligned;
  icp.align(aligned, start);
  return {icp.getFinalTransformation(), icp.getFitnessScore(), icp.iterationsRun(),
          icp.hasConverged()};
}

// An animal as the frame scan samples it: the cells of a spacing-n lattice inside an ellipse,
// hues from a few values scaled by a colour factor that is not a power of two.
PointCloudRGB body(float length, float width, int spacing, float cx, float cy, float degrees,
                   std::mt19937& random) {
  std::uniform_int_distribution<int> hue(10, 14);
  const float a = static_cast<float>(degrees * M_PI / 180.0);
  PointCloudRGB cloud;
  const int reach = static_cast<int>(length) / spacing + 1;
  const int ox = static_cast<int>(cx) / spacing, oy = static_cast<int>(cy) / spacing;
  for (int r = oy - reach; r <= oy + reach; ++r)
    for (int c = ox - reach; c <= ox + reach; ++c) {
      const float x = static_cast<float>(c * spacing), y = static_cast<float>(r * spacing);
      const float u = std::cos(a) * (x - cx) + std::sin(a) * (y - cy);
      const float v = -std::sin(a) * (x - cx) + std::cos(a) * (y - cy);
      if ((u * u) / (length * length / 4) + (v * v) / (width * width / 4) <= 1.0f)
        cloud.push_back(point(x, y, static_cast<float>(hue(random)) * 0.024f * 7.0f));
    }
  return cloud;
}

// The template: the same body centred on the origin, as a model is.
PointCloudRGB templateOf(float length, float width, int spacing, std::mt19937& random) {
  PointCloudRGB cloud;
  for (const Point& p : body(length, width, spacing, 0.0f, 0.0f, 0.0f, random)) cloud.push_back(p);
  return cloud;
}

struct Case {
  const char* name;
  int spacing;
  float length;
  int neighbours;      // other animals near the one aligned onto
  float startDegrees;  // the start's turn off the animal's heading
  float startOffset;   // and its shift, in pixels
  IcpLimits limits;
};

}  // namespace

// Over a table of scenes and starts, the engine's alignment ends exactly where the library's
// ends: the same pose to the last bit, the same fitness, iterations and convergence. Each case
// runs on several random draws of the animals and their hues.
TEST(PlanarIcpTest, SameResultsAsLibraryIcp) {
  const Case cases[] = {
      {"live track at 1/1", 1, 20.0f, 0, 8.0f, 1.5f, {10.0, 150, 0.01}},
      {"live track at 1/2", 2, 40.0f, 2, -12.0f, 3.0f, {10.0, 150, 0.01}},
      {"live track at 1/3 with neighbours", 3, 60.0f, 4, 20.0f, 4.0f, {12.0, 150, 0.01}},
      {"birth the wrong way round", 1, 20.0f, 1, 180.0f, 6.0f, {10.0, 450, 0.01}},
      {"birth at a seed a body away", 2, 30.0f, 3, 75.0f, 15.0f, {10.0, 450, 0.01}},
      {"no epsilon: runs to the limit or a repeated error",
       1,
       16.0f,
       1,
       10.0f,
       2.0f,
       {8.0, 40, 0.0}},
      {"one iteration", 2, 30.0f, 0, 30.0f, 5.0f, {10.0, 1, 0.01}},
      {"tight epsilon", 1, 24.0f, 2, 5.0f, 1.0f, {6.0, 100, 1e-7}},
      {"start far from everything", 1, 20.0f, 0, 0.0f, 60.0f, {10.0, 150, 0.01}},
      {"short reach at the edge of the animal", 2, 30.0f, 1, 40.0f, 9.0f, {3.0, 150, 0.01}},
  };
  int seed = 1;
  bool sawTransformStop = false, sawLimitStop = false, sawFailure = false, sawErrorStop = false;
  PlanarIcp own;  // one object for every case: its buffers carry over, as on a thread
  for (const Case& c : cases) {
    for (int draw = 0; draw < 6; ++draw) {
      SCOPED_TRACE(std::string(c.name) + ", draw " + std::to_string(draw));
      std::mt19937 random(static_cast<unsigned>(++seed));
      std::uniform_real_distribution<float> place(80.0f, 120.0f);
      std::uniform_real_distribution<float> heading(-180.0f, 180.0f);
      const float cx = place(random), cy = place(random), degrees = heading(random);
      PointCloudRGB target = body(c.length, c.length / 3, c.spacing, cx, cy, degrees, random);
      std::uniform_real_distribution<float> around(-1.2f * c.length, 1.2f * c.length);
      for (int n = 0; n < c.neighbours; ++n)
        target += body(c.length, c.length / 3, c.spacing, cx + around(random), cy + around(random),
                       heading(random), random);
      const PointCloudRGB source = templateOf(c.length, c.length / 3, c.spacing, random);
      const Eigen::Matrix4f start =
          fixtures::pose(degrees + c.startDegrees, cx + c.startOffset, cy - c.startOffset / 2);

      const Alignment expected = libraryAlign(target, source, start, c.limits);
      SerialKdTree tree;
      tree.setInputCloud(std::make_shared<PointCloudRGB>(target));
      const Alignment found = own.align(tree, target, source, start, c.limits);

      EXPECT_EQ(found.pose, expected.pose);
      EXPECT_EQ(found.fitness, expected.fitness);
      EXPECT_EQ(found.iterations, expected.iterations);
      EXPECT_EQ(found.converged, expected.converged);

      if (!expected.converged) sawFailure = true;
      if (expected.converged && expected.iterations == c.limits.maxIterations) sawLimitStop = true;
      if (expected.converged && expected.iterations < c.limits.maxIterations) {
        const double epsilon = c.limits.transformationEpsilon;
        (epsilon > 0.0 ? sawTransformStop : sawErrorStop) = true;
      }
    }
  }
  // The table only proves something if it reaches every way an alignment ends.
  EXPECT_TRUE(sawTransformStop);
  EXPECT_TRUE(sawLimitStop);
  EXPECT_TRUE(sawFailure);
  EXPECT_TRUE(sawErrorStop);
}

// The start as given (the identity copies the template instead of moving it) and templates too
// small to align: the library leaves the start pose, not converged, after no iteration.
TEST(PlanarIcpTest, SameResultsAtTheIdentityAndWithTooFewPoints) {
  std::mt19937 random(5);
  const PointCloudRGB target = body(20.0f, 7.0f, 1, 3.0f, -2.0f, 25.0f, random);
  const IcpLimits limits{10.0, 150, 0.01};
  PointCloudRGB two;
  two.push_back(point(0.0f, 0.0f, 1.0f));
  two.push_back(point(1.0f, 0.0f, 1.0f));
  const PointCloudRGB sources[] = {templateOf(20.0f, 7.0f, 1, random), two};
  const Eigen::Matrix4f starts[] = {Eigen::Matrix4f::Identity(), fixtures::pose(90.0f, 1.0f, 0.0f)};
  SerialKdTree tree;
  tree.setInputCloud(std::make_shared<PointCloudRGB>(target));
  PlanarIcp own;
  for (const PointCloudRGB& source : sources)
    for (const Eigen::Matrix4f& start : starts) {
      SCOPED_TRACE(std::to_string(source.size()) + " template points");
      const Alignment expected = libraryAlign(target, source, start, limits);
      const Alignment found = own.align(tree, target, source, start, limits);
      EXPECT_EQ(found.pose, expected.pose);
      EXPECT_EQ(found.fitness, expected.fitness);
      EXPECT_EQ(found.iterations, expected.iterations);
      EXPECT_EQ(found.converged, expected.converged);
      if (source.size() < 3) {
        EXPECT_EQ(found.pose, start);
        EXPECT_FALSE(found.converged);
      }
    }
}
