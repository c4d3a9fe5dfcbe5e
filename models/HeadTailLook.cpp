#include "HeadTailLook.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "TrackMotion.h"

namespace {

// The outline decides where it can: registered again from the half turn, a template whose ends
// differ in shape (a tapering tail) fits clearly worse, by a third to double on fish-like
// bodies, while one of an ant, whose head and abdomen outline alike, mostly fits within a tenth
// of its first fit. The look is asked only between ends this close.
constexpr double kOutlineTie = 0.15;

double grey(const pcl::PointXYZRGB& p) { return 0.114 * p.b + 0.587 * p.g + 0.299 * p.r; }

Eigen::Vector2f headingOf(const Eigen::Matrix4f& pose) { return {pose(0, 0), pose(1, 0)}; }

}  // namespace

double lookMismatch(const Target& target, const PointCloudRGB& templ, const Eigen::Matrix4f& pose,
                    int radius) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!target.tree || target.tree->size() == 0 || templ.empty()) return nan;
  const float reachSquared = static_cast<float>(radius) * static_cast<float>(radius);
  std::vector<double> model, seen;
  model.reserve(templ.size());
  seen.reserve(templ.size());
  for (const pcl::PointXYZRGB& t : templ) {
    const float query[3] = {pose(0, 0) * t.x + pose(0, 1) * t.y + pose(0, 3),
                            pose(1, 0) * t.x + pose(1, 1) * t.y + pose(1, 3), t.z};
    int index = 0;
    float sqrDistance = std::numeric_limits<float>::infinity();
    target.tree->nearestOne(query, index, sqrDistance);
    const pcl::PointXYZRGB& d = (*target.cloud)[static_cast<std::size_t>(index)];
    const float dx = d.x - query[0], dy = d.y - query[1];
    if (!(dx * dx + dy * dy <= reachSquared)) continue;
    model.push_back(grey(t));
    seen.push_back(grey(d));
  }
  if (static_cast<int>(model.size()) < kFewestLookPairs) return nan;
  double modelMean = 0.0, seenMean = 0.0;
  for (std::size_t i = 0; i < model.size(); ++i) modelMean += model[i], seenMean += seen[i];
  modelMean /= static_cast<double>(model.size());
  seenMean /= static_cast<double>(seen.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const double difference = (seen[i] - seenMean) - (model[i] - modelMean);
    sum += difference * difference;
  }
  return sum / static_cast<double>(model.size());
}

bool turnedLooksBetter(const Target& target, const PointCloudRGB& templ,
                       const Eigen::Matrix4f& pose, int radius) {
  const double asPlaced = lookMismatch(target, templ, pose, radius);
  const double turned = lookMismatch(target, templ, halfTurned(pose), radius);
  return turned < asPlaced;  // false when either is NaN
}

Placement faceByLook(const Target& target, const PointCloudRGB& templ, const Placement& placement,
                     const RegistrationSettings& settings) {
  const int radius = std::max(1, settings.separation);
  if (!std::isfinite(placement.fitness) ||
      !turnedLooksBetter(target, templ, placement.pose, radius))
    return placement;
  const Eigen::Matrix4f turned = halfTurned(placement.pose);
  const Alignment again =
      alignFrom(target, borrowed(templ), turned, settings.maxIterations, settings);
  if (!(again.fitness <= (1.0 + kOutlineTie) * static_cast<double>(placement.fitness)) ||
      headingOf(again.pose).dot(headingOf(turned)) <= 0.0f)
    return placement;
  // The birth's first start stays what it was: the turn is a second thought, not a start.
  Placement faced = settle(again, nullptr);
  faced.firstStartFitness = placement.firstStartFitness;
  return faced;
}
