// The two identity rules that read a track's recent motion: where its registration starts
// (prediction) and which way round its template lies (head and tail).
#include <Eigen/Core>
#include <algorithm>

#include "TrackMotion.h"

namespace {

// Prediction: the mean of the last two displacements (three poses). Fewer poses say nothing
// about a newborn track's motion, more would lag behind an animal that turns.
constexpr int kPredictionSteps = 2;
// Animals stop and turn without warning: an undamped guess overshoots a stopping animal and can
// land the start on a neighbour; at 0.7 a steady walker keeps most of the gain while a stopped
// one is still well within reach of the start.
constexpr float kPredictionDamping = 0.7f;

// Head and tail: the direction of travel over the last three displacements (four poses), long
// enough for the lattice jitter of the positions to average out.
constexpr int kTravelSteps = 3;
// The registered heading contradicts the travel when the angle between them exceeds 120 degrees
// (cosine below -0.5): an animal walking sideways, or turning on the spot, keeps its heading.
constexpr float kContradictionCosine = -0.5f;

Eigen::Vector2f position(const Eigen::Matrix4f& pose) { return {pose(0, 3), pose(1, 3)}; }

// The model's +x axis (its head) in the image.
Eigen::Vector2f headingOf(const Eigen::Matrix4f& pose) { return {pose(0, 0), pose(1, 0)}; }

}  // namespace

Eigen::Matrix4f halfTurned(const Eigen::Matrix4f& pose) {
  return pose * Eigen::Vector4f(-1.0f, -1.0f, 1.0f, 1.0f).asDiagonal();
}

bool Track::recentVelocity(int steps, Eigen::Vector2f* velocity) const {
  const int count = steps + 1;
  if (steps < 1 || static_cast<int>(poses.size()) < count) return false;
  const int first = static_cast<int>(poses.size()) - count;
  // The lost indices ascend: the last one tells whether any pose of the window was lost.
  if (!lostPoseIndices.empty() && lostPoseIndices.back() >= first) return false;
  *velocity = (position(poses.back()) - position(poses[static_cast<std::size_t>(first)])) /
              static_cast<float>(steps);
  return true;
}

Eigen::Matrix4f registrationStart(const Track& track, bool predictMotion, double searchDistance) {
  Eigen::Matrix4f start = track.poses.back();
  Eigen::Vector2f velocity;
  if (!predictMotion || !track.recentVelocity(kPredictionSteps, &velocity)) return start;

  Eigen::Vector2f shift = kPredictionDamping * velocity;
  // A shift beyond the search distance comes from a history that jumped (a track that slid onto
  // another animal), not from a walk; capped, the start still reaches the latest position.
  const float cap = static_cast<float>(std::max(0.0, searchDistance));
  if (shift.norm() > cap) shift *= cap / shift.norm();
  // Rotation unchanged: a turn rate measured over a few lattice poses is mostly noise.
  start(0, 3) += shift.x();
  start(1, 3) += shift.y();
  return start;
}

bool turnHeadingToTravel(Track& track, bool fixHeadTail, int resolution) {
  Eigen::Vector2f travel;
  if (!fixHeadTail || !track.recentVelocity(kTravelSteps, &travel)) return false;
  // Below about half a lattice step per frame the positions only jitter, and a stationary
  // animal's heading cannot be checked against motion: it keeps the registered one.
  const float steady = std::max(1.0f, 0.5f * static_cast<float>(resolution));
  const float speed = travel.norm();
  if (!(speed > steady)) return false;

  Eigen::Matrix4f& pose = track.poses.back();
  const Eigen::Vector2f heading = headingOf(pose);
  if (!(heading.dot(travel) < kContradictionCosine * heading.norm() * speed)) return false;
  // Half a turn about the model centre (the template's origin): the position stays.
  pose = halfTurned(pose);
  return true;
}
