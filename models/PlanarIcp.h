#pragma once

#include <Eigen/Core>
#include <vector>

#include "Model.h"
#include "SerialKdTree.h"

struct Alignment {
  Eigen::Matrix4f pose;
  double fitness;  // mean squared distance; DBL_MAX when no source point found a neighbour
  int iterations = 0;
  bool converged = false;
};

struct IcpLimits {
  double maxCorrespondenceDistance;
  int maxIterations;
  double transformationEpsilon;
};

// The iterative closest point alignment of the registration library (PCL's
// IterativeClosestPoint with PlanarRigidEstimation, no rejector, the default convergence
// criteria), step for step and in the same float arithmetic, so that it ends at the same pose
// with the same fitness, iterations and convergence. What it leaves out is what the frame cycle
// paid for and never used: a new registration object per alignment, a new cloud and a copy of
// the correspondences per iteration, a virtual search call and two vectors per point.
// Its buffers are kept from one alignment to the next: one object per thread.
class PlanarIcp {
 public:
  // Aligns source onto target (searched through tree, built on target) from start. The tree must
  // hold at least one point.
  Alignment align(const SerialKdTree& tree, const PointCloudRGB& target,
                  const PointCloudRGB& source, const Eigen::Matrix4f& start,
                  const IcpLimits& limits);

 private:
  struct Pair {
    int source, target;
    float sqrDistance;
  };

  void moveFrom(const PointCloudRGB& source, const Eigen::Matrix4f& start);
  void moveBy(const Eigen::Matrix4f& transformation);
  void findPairs(const SerialKdTree& tree, double maxSqrDistance);
  Eigen::Matrix4f estimate(const PointCloudRGB& target);
  double fitness(const SerialKdTree& tree, const PointCloudRGB& source,
                 const Eigen::Matrix4f& pose);

  // The source points as the library moves them, iteration by iteration (x, y, z, 1).
  std::vector<Eigen::Vector4f, Eigen::aligned_allocator<Eigen::Vector4f>> moved_;
  std::vector<Pair> pairs_;
  Eigen::MatrixXf sourceDemeaned_, targetDemeaned_;
  PointCloudRGB placed_;
};
