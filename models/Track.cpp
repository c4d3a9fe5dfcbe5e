#include "Track.h"

#include <pcl/common/transforms.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cassert>
#include <cmath>

Track::Track(int frameNumber, pcl::PointXYZRGB seed, int identifier)
    : id(identifier), startFrame(frameNumber), nextFrame(frameNumber), seedPoint(seed) {}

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

const Eigen::Vector2f* Track::bodyCentreFor(int n) const {
  if (bodyCentres.empty() || poses.empty()) return nullptr;
  const long long last = static_cast<long long>(poses.size()) - 1;
  const long long index =
      n < 0 ? last : std::clamp(static_cast<long long>(n) - startFrame - 1, 0LL, last);
  if (index >= static_cast<long long>(bodyCentres.size())) return nullptr;
  const Eigen::Vector2f& centre = bodyCentres[static_cast<std::size_t>(index)];
  return centre.allFinite() ? &centre : nullptr;
}

double Track::reportedX(int n) const {
  const Eigen::Vector2f* centre = bodyCentreFor(n);
  return centre ? static_cast<double>(centre->x()) : getX(n);
}

double Track::reportedY(int n) const {
  const Eigen::Vector2f* centre = bodyCentreFor(n);
  return centre ? static_cast<double>(centre->y()) : getY(n);
}

double Track::getRotationAngle(int n) const {
  const Eigen::Affine3f pose(poseFor(n));
  const Eigen::Vector3f origin = pose * Eigen::Vector3f(0.0f, 0.0f, 0.0f);
  const Eigen::Vector3f ahead = pose * Eigen::Vector3f(100.0f, 0.0f, 0.0f);
  return static_cast<double>(std::atan2(ahead.y() - origin.y(), ahead.x() - origin.x()));
}

void Track::getTemplatePoints(PointCloudRGB& cloud, int n) const {
  pcl::transformPointCloud(cloud, cloud, poseFor(n));
}

bool Track::foundAt(std::size_t poseIndex) const {
  // Lost poses are recorded in the order of the frames.
  return !std::binary_search(lostPoseIndices.begin(), lostPoseIndices.end(),
                             static_cast<int>(poseIndex));
}
