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
std::size_t Track::poseIndexFor(int n) const {
  const long long last = static_cast<long long>(poses.size()) - 1;
  if (n < 0) return static_cast<std::size_t>(last);
  const long long index = static_cast<long long>(n) - startFrame - 1;
  assert(index >= 0 && index <= last && "frame outside the track's history");
  return static_cast<std::size_t>(std::clamp(index, 0LL, last));
}

const Eigen::Matrix4f& Track::poseFor(int n) const {
  static const Eigen::Matrix4f identity = Eigen::Matrix4f::Identity();
  assert(!poses.empty() && "a track without poses has no position");
  if (poses.empty()) return identity;
  return poses[poseIndexFor(n)];
}

double Track::getX(int n) const { return poseFor(n)(0, 3); }

double Track::getY(int n) const { return poseFor(n)(1, 3); }

const Eigen::Vector2f* Track::bodyCentreFor(int n) const {
  if (poses.empty()) return nullptr;
  const std::size_t index = poseIndexFor(n);
  if (index >= bodyCentres.size()) return nullptr;
  const Eigen::Vector2f& centre = bodyCentres[index];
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
