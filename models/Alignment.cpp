#include "Alignment.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// A birth starts at a seed point, often a body length from where its template fits and possibly
// the wrong way round, so its alignments may take this many times the iterations of a live
// track's, which starts next to its animal.
constexpr int kBirthIterationFactor = 3;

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
  // Nothing to align: the answer the registration library gives when nothing corresponds, the
  // start pose with the largest score.
  if (!target.tree || target.tree->size() == 0 || source->empty())
    return {start, std::numeric_limits<double>::max()};

  // One per thread: identification aligns the models on several threads at once.
  thread_local PlanarIcp icp;
  return icp.align(
      *target.tree, *target.cloud, *source, start,
      {static_cast<double>(settings.searchDistance), iterations, settings.transformationEpsilon});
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
