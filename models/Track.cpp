#include "Track.h"

#include <pcl/common/transforms.h>

#include <Eigen/Geometry>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "LatticeClaim.h"

Track::Track(int frameNumber, pcl::PointXYZRGB seed, int identifier, double searchDistance,
             int claimRadius, int analysisResolution)
    : isNew(true),
      startFrame(frameNumber),
      nextFrame(frameNumber),
      endFrame(0),
      id(identifier),
      trackDistance(searchDistance),
      separation(static_cast<double>(claimRadius)),
      seedPoint(seed),
      lostCount(0),
      confirmed(false),
      resolution(analysisResolution) {}

Track::~Track() = default;

int Track::registrationThreads = 1;

// A caller error (a frame before the track's first or after its last) must not read outside the
// history: debug builds stop on it, release builds use the nearest stored pose. A track without
// poses has none to offer and reports the identity.
const Eigen::Matrix4f& Track::poseFor(int n) const {
  static const Eigen::Matrix4f identity = Eigen::Matrix4f::Identity();
  assert(!poses.empty() && "a track without poses has no position");
  if (poses.empty()) return identity;
  if (n < 0) return poses.back();

  const long long index = static_cast<long long>(n) - startFrame - 1;
  const long long last = static_cast<long long>(poses.size()) - 1;
  assert(index >= 0 && index <= last && "frame outside the track's history");
  if (index < 0) return poses.front();
  if (index > last) return poses.back();
  return poses[static_cast<std::size_t>(index)];
}

double Track::getX(int n) const { return poseFor(n)(0, 3); }

double Track::getY(int n) const { return poseFor(n)(1, 3); }

double Track::getRotationAngle(int n) const {
  const Eigen::Affine3f pose(poseFor(n));
  const Eigen::Vector3f origin = pose * Eigen::Vector3f(0.0f, 0.0f, 0.0f);
  const Eigen::Vector3f ahead = pose * Eigen::Vector3f(100.0f, 0.0f, 0.0f);
  return static_cast<double>(std::atan2(ahead.y() - origin.y(), ahead.x() - origin.x()));
}

void Track::getTemplatePoints(PointCloudRGB& cloud, int n) const {
  pcl::transformPointCloud(cloud, cloud, poseFor(n));
}

std::vector<char> Track::claimFlags(const PointCloudRGB& detections,
                                    const PointCloudRGB& placedTemplate, int radius) const {
  const std::size_t n = detections.size();
  // A lone detection goes to the track that reached it; with none there is nothing to hand on.
  if (n < 2) return std::vector<char>(n, 1);

  // A radius of zero or less reaches nothing. Detections of this track's analysis resolution
  // lie on its lattice; any others (off the lattice near the template) take the general search.
  std::vector<char> claimed(n, 0);
  if (radius > 0 && !placedTemplate.empty() &&
      !claimOnLattice(detections, placedTemplate, radius, resolution, claimed))
    claimByTree(detections, placedTemplate, radius, claimed);
  return claimed;
}

PointCloudRGB Track::unclaimed(const PointCloudRGB& detections, const std::vector<char>& claimed) {
  PointCloudRGB remaining;
  auto& kept = remaining.points;
  kept.reserve(detections.size());
  for (std::size_t i = 0; i < detections.size(); ++i)
    if (!claimed[i]) kept.push_back(detections[i]);
  // The shape PointCloud::push_back leaves: an empty cloud keeps height 0.
  remaining.width = static_cast<std::uint32_t>(kept.size());
  remaining.height = kept.empty() ? 0 : 1;
  return remaining;
}

PointCloudRGB Track::removeClosestDataCloudPoints(const PointCloudRGB& detections,
                                                  const PointCloudRGB& placedTemplate,
                                                  int radius) const {
  return unclaimed(detections, claimFlags(detections, placedTemplate, radius));
}
