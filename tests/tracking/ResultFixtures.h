#pragma once

// Tracks with hand-made pose histories for the tests of the overlay, the KRD files and the
// interaction report.

#include <Eigen/Geometry>
#include <cmath>
#include <vector>

#include "Track.h"

namespace results {

// A planar pose: rotation by heading radians about z, then translation to (x, y).
inline Eigen::Matrix4f pose(double x, double y, double heading = 0.0) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.translate(Eigen::Vector3f(static_cast<float>(x), static_cast<float>(y), 0.0f));
  a.rotate(Eigen::AngleAxisf(static_cast<float>(heading), Eigen::Vector3f::UnitZ()));
  return a.matrix();
}

// A track born in startFrame with the given poses, one per frame; owned by the caller (or by
// the tracker once pushed into its lists).
inline Track* makeTrack(int id, int startFrame, const std::vector<Eigen::Matrix4f>& poses,
                        int modelIndex = 0) {
  auto* track = new Track(startFrame, pcl::PointXYZRGB(), id);
  track->modelIndex = modelIndex;
  for (const Eigen::Matrix4f& p : poses) track->poses.push_back(p);
  track->nextFrame = startFrame + static_cast<int>(poses.size());
  track->isNew = false;
  return track;
}

// count poses standing still at (x, y).
inline Track* stillTrack(int id, int startFrame, int count, double x, double y,
                         int modelIndex = 0) {
  return makeTrack(id, startFrame, std::vector<Eigen::Matrix4f>(count, pose(x, y)), modelIndex);
}

}  // namespace results
