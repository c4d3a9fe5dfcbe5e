#include "PlanarIcp.h"

#include <pcl/common/point_tests.h>
#include <pcl/common/transforms.h>

#include <cmath>
#include <limits>

#include "PlanarEstimation.h"

// Each step below names the library code it stands for; the expressions are written as the
// library writes them, in the same order and types: a reordered float sum would move a pose by
// one unit in the last place, and on a pixel lattice that can turn a tie between neighbours.

namespace {

// The library's default convergence criteria as ICP configures them: the relative test takes
// the Euclidean fitness epsilon, which ICP leaves at -DBL_MAX, so it never passes.
constexpr double kAbsoluteMse = 1e-12;
constexpr double kRelativeMse = -std::numeric_limits<double>::max();
constexpr std::size_t kMinCorrespondences = 3;

bool finite(const Eigen::Vector4f& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

}  // namespace

// IterativeClosestPoint::computeTransformation: the guess moves a copy of the source, into a
// new cloud whose points a non-finite source point leaves at the origin; the identity copies.
void PlanarIcp::moveFrom(const PointCloudRGB& source, const Eigen::Matrix4f& start) {
  moved_.resize(source.size());
  if (start != Eigen::Matrix4f::Identity()) {
    for (std::size_t i = 0; i < source.size(); ++i) {
      const auto& s = source[i];
      Eigen::Vector4f pt(s.x, s.y, s.z, 1.0f);
      if (!finite(pt)) {
        moved_[i] = Eigen::Vector4f(0.0f, 0.0f, 0.0f, 1.0f);
        continue;
      }
      moved_[i] = start * pt;
    }
  } else {
    for (std::size_t i = 0; i < source.size(); ++i)
      moved_[i] = Eigen::Vector4f(source[i].x, source[i].y, source[i].z, 1.0f);
  }
}

// IterativeClosestPoint::transformCloud, in place: non-finite points stay as they are.
void PlanarIcp::moveBy(const Eigen::Matrix4f& transformation) {
  for (Eigen::Vector4f& p : moved_) {
    if (!finite(p)) continue;
    const Eigen::Vector4f pt(p[0], p[1], p[2], 1.0f);
    const Eigen::Vector4f pt_t = transformation * pt;
    p = Eigen::Vector4f(pt_t[0], pt_t[1], pt_t[2], 1.0f);
  }
}

// CorrespondenceEstimation::determineCorrespondences: one nearest neighbour per source point,
// kept when its squared distance is within the limit. The index and distance carry over from
// one query to the next as the library's one-element vectors do (a query that finds nothing
// leaves them).
void PlanarIcp::findPairs(const SerialKdTree& tree, double maxSqrDistance) {
  pairs_.clear();
  int index = 0;
  float distance = 0.0f;
  for (std::size_t i = 0; i < moved_.size(); ++i) {
    tree.nearestOne(moved_[i].data(), index, distance);
    if (distance > maxSqrDistance) continue;
    pairs_.push_back({static_cast<int>(i), index, distance});
  }
}

// TransformationEstimation2D::estimateRigidTransformation over the correspondences (the
// centroids of compute3DCentroid, the demeaned columns of demeanPointCloud), then the library's
// own correlation step, with the planar estimation's zero shift in z.
Eigen::Matrix4f PlanarIcp::estimate(const PointCloudRGB& target) {
  // Both sums in one pass: each still takes its terms in the order of the pairs.
  float sourceX = 0.0f, sourceY = 0.0f, sourceZ = 0.0f;
  float targetX = 0.0f, targetY = 0.0f, targetZ = 0.0f;
  unsigned sourceCount = 0;
  unsigned targetCount = 0;
  for (const Pair& pair : pairs_) {
    const Eigen::Vector4f& s = moved_[static_cast<std::size_t>(pair.source)];
    if (finite(s)) {
      sourceX += s[0];
      sourceY += s[1];
      sourceZ += s[2];
      ++sourceCount;
    }
    const auto& t = target[static_cast<std::size_t>(pair.target)];
    if (pcl::isFinite(t)) {
      targetX += t.x;
      targetY += t.y;
      targetZ += t.z;
      ++targetCount;
    }
  }
  // Pairs come only from finite distances, so both counts are positive.
  Eigen::Matrix<float, 4, 1> sourceCentroid(sourceX, sourceY, sourceZ, 0.0f);
  sourceCentroid /= static_cast<float>(sourceCount);
  sourceCentroid[3] = 1;
  Eigen::Matrix<float, 4, 1> targetCentroid(targetX, targetY, targetZ, 0.0f);
  targetCentroid /= static_cast<float>(targetCount);
  targetCentroid[3] = 1;
  sourceCentroid[2] = 0.0f;
  targetCentroid[2] = 0.0f;

  // Column by column into the 4 x count matrices, through their storage.
  const Eigen::Index count = static_cast<Eigen::Index>(pairs_.size());
  sourceDemeaned_.resize(4, count);
  targetDemeaned_.resize(4, count);
  float* sourceColumn = sourceDemeaned_.data();
  float* targetColumn = targetDemeaned_.data();
  for (const Pair& pair : pairs_) {
    const Eigen::Vector4f& s = moved_[static_cast<std::size_t>(pair.source)];
    sourceColumn[0] = s[0] - sourceCentroid[0];
    sourceColumn[1] = s[1] - sourceCentroid[1];
    sourceColumn[2] = s[2] - sourceCentroid[2];
    sourceColumn[3] = 0.0f;
    sourceColumn += 4;
    const auto& t = target[static_cast<std::size_t>(pair.target)];
    targetColumn[0] = t.x - targetCentroid[0];
    targetColumn[1] = t.y - targetCentroid[1];
    targetColumn[2] = t.z - targetCentroid[2];
    targetColumn[3] = 0.0f;
    targetColumn += 4;
  }

  Eigen::Matrix4f transformation;
  PlanarRigidEstimation().getTransformationFromCorrelation(
      sourceDemeaned_, sourceCentroid, targetDemeaned_, targetCentroid, transformation);
  transformation(2, 3) = 0.0f;
  return transformation;
}

// Registration::getFitnessScore: the source moved by the final pose afresh (with the library's
// cloud transform, whose arithmetic differs from ICP's own), each point's nearest neighbour.
double PlanarIcp::fitness(const SerialKdTree& tree, const PointCloudRGB& source,
                          const Eigen::Matrix4f& pose) {
  pcl::transformPointCloud(source, placed_, pose);
  double score = 0.0;
  int counted = 0;
  int index = 0;
  float distance = 0.0f;
  for (const auto& p : placed_) {
    const float query[3] = {p.x, p.y, p.z};
    tree.nearestOne(query, index, distance);
    if (distance <= std::numeric_limits<double>::max()) {
      score += distance;
      ++counted;
    }
  }
  if (counted > 0) return score / counted;
  return std::numeric_limits<double>::max();
}

Alignment PlanarIcp::align(const SerialKdTree& tree, const PointCloudRGB& target,
                           const PointCloudRGB& source, const Eigen::Matrix4f& start,
                           const IcpLimits& limits) {
  moveFrom(source, start);
  Eigen::Matrix4f pose = start;
  int iterations = 0;
  bool converged = false;
  const double maxSqrDistance = limits.maxCorrespondenceDistance * limits.maxCorrespondenceDistance;
  // ICP sets the rotation threshold from the transformation epsilon when none is given.
  const double rotationThreshold = 1.0 - limits.transformationEpsilon;
  const double translationThreshold = limits.transformationEpsilon;
  double previousMse = std::numeric_limits<double>::max();
  for (;;) {
    findPairs(tree, maxSqrDistance);
    if (pairs_.size() < kMinCorrespondences) {
      converged = false;
      break;
    }
    const Eigen::Matrix4f transformation = estimate(target);
    moveBy(transformation);
    pose = transformation * pose;
    ++iterations;

    // DefaultConvergenceCriteria::hasConverged; no similar iterations are allowed, so the first
    // test that passes ends the alignment.
    if (iterations >= limits.maxIterations) {
      converged = true;
      break;
    }
    const double cosAngle = 0.5 * (transformation.coeff(0, 0) + transformation.coeff(1, 1) +
                                   transformation.coeff(2, 2) - 1);
    const double translationSqr = transformation.coeff(0, 3) * transformation.coeff(0, 3) +
                                  transformation.coeff(1, 3) * transformation.coeff(1, 3) +
                                  transformation.coeff(2, 3) * transformation.coeff(2, 3);
    if (cosAngle >= rotationThreshold && translationSqr <= translationThreshold) {
      converged = true;
      break;
    }
    double mse = 0;
    for (const Pair& pair : pairs_) mse += pair.sqrDistance;
    mse /= double(pairs_.size());
    if (std::abs(mse - previousMse) < kAbsoluteMse ||
        std::abs(mse - previousMse) / previousMse < kRelativeMse) {
      converged = true;
      break;
    }
    previousMse = mse;
  }
  return {pose, fitness(tree, source, pose), iterations, converged};
}
