#include "Alignment.h"

#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_2D.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

using Point = pcl::PointXYZRGB;

// A birth starts at a seed point, often a body length from where its template fits and possibly
// the wrong way round, so its alignments may take this many times the iterations of a live
// track's, which starts next to its animal.
constexpr int kBirthIterationFactor = 3;

// An animal moves in the image plane: the pose is a turn about the image normal and a shift in x
// and y. The hue (z) takes part in the correspondences and the score, but not in the motion: a
// full 3-D fit tilts the plane to absorb hue differences, which places the template on the
// animal yet moves the pose's translation (the reported position) off it, by more the higher
// the hue, and a shift in z would let one kind's template slide onto another kind's hue.
class PlanarRigidEstimation : public pcl::registration::TransformationEstimation2D<Point, Point> {
 public:
  using Base = pcl::registration::TransformationEstimation2D<Point, Point>;
  using Base::estimateRigidTransformation;

  void estimateRigidTransformation(const pcl::PointCloud<Point>& source,
                                   const pcl::PointCloud<Point>& target,
                                   const pcl::Correspondences& correspondences,
                                   Matrix4& transformation) const override {
    Base::estimateRigidTransformation(source, target, correspondences, transformation);
    transformation(2, 3) = 0.0f;
  }
};

// The library's alignment, which also tells how many iterations it ran.
class PlanarIcp : public pcl::IterativeClosestPoint<Point, Point> {
 public:
  int iterationsRun() const { return nr_iterations_; }
};

float toFloat(double value) {
  if (value > static_cast<double>(std::numeric_limits<float>::max()))
    return std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace

Target::Target(const PointCloudRGB& detections) : cloud(borrowed(detections)) {
  if (!cloud->empty()) {
    tree = std::make_shared<SerialKdTree>();
    tree->setInputCloud(cloud);
  }
}

int truncatedScore(float fitness) {
  // 2^31 is the first float that does not fit in an int; NaN fails the test as well.
  if (!(fitness < 2147483648.0f)) return kNoScore;
  return static_cast<int>(fitness);
}

Starts startsFor(const Track& track, const RegistrationSettings& settings, const TrackRules& rules) {
  const bool birth = track.beforeFirstUpdate();
  const Eigen::Matrix4f start = startPose(track, rules, settings.searchDistance);
  const int iterations =
      birth ? std::min(settings.maxIterations, INT_MAX / kBirthIterationFactor) *
                  kBirthIterationFactor
            : settings.maxIterations;
  return {start, start * Eigen::Vector4f(-1.0f, -1.0f, 1.0f, 1.0f).asDiagonal(), iterations,
          birth};
}

Alignment alignFrom(const Target& target, const PointCloudRGB::ConstPtr& source,
                    const Eigen::Matrix4f& start, int iterations,
                    const RegistrationSettings& settings) {
  // The library cannot register an empty cloud (and would then crash computing the score);
  // the answer it gives when nothing corresponds is the start pose with the largest score.
  if (!target.tree || source->empty()) return {start, std::numeric_limits<double>::max()};

  PlanarIcp icp;
  icp.setTransformationEstimation(std::make_shared<PlanarRigidEstimation>());
  icp.setInputSource(source);
  icp.setInputTarget(target.cloud);
  icp.setSearchMethodTarget(target.tree, true);
  icp.setMaxCorrespondenceDistance(static_cast<double>(settings.searchDistance));
  icp.setMaximumIterations(iterations);
  icp.setTransformationEpsilon(settings.transformationEpsilon);
  icp.setRANSACIterations(0);
  PointCloudRGB aligned;
  icp.align(aligned, start);
  return {icp.getFinalTransformation(), icp.getFitnessScore(), icp.iterationsRun(),
          icp.hasConverged()};
}

Placement settle(const Alignment& first, const Alignment* second) {
  Placement kept;
  kept.fitness = toFloat(first.fitness);
  kept.firstStartFitness = first.fitness;
  const bool secondBetter = second && second->fitness < kept.firstStartFitness;
  // The reported fitness is the lower one, compared as the float it is stored in.
  if (second && second->fitness < static_cast<double>(kept.fitness))
    kept.fitness = toFloat(second->fitness);
  const Alignment& chosen = secondBetter ? *second : first;
  kept.pose = chosen.pose;
  kept.iterations = chosen.iterations;
  kept.converged = chosen.converged;
  return kept;
}

Placement placeTemplate(const Target& target, const PointCloudRGB& source, const Starts& starts,
                        const RegistrationSettings& settings) {
  const auto templ = borrowed(source);
  const Alignment first = alignFrom(target, templ, starts.first, starts.iterations, settings);
  if (!starts.birth) return settle(first, nullptr);
  const Alignment second = alignFrom(target, templ, starts.turned, starts.iterations, settings);
  return settle(first, &second);
}
