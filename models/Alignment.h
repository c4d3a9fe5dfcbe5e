#pragma once

#include <Eigen/Core>
#include <limits>

#include "Model.h"
#include "PlanarIcp.h"
#include "SerialKdTree.h"
#include "Track.h"
#include "TrackRegistration.h"

// The iterative closest point alignment of a template onto detections, shared by registration
// and identification.

// A shared pointer that does not own: the registration library wants shared clouds, and the
// clouds it reads here outlive every alignment of one update, so nothing needs copying.
inline PointCloudRGB::ConstPtr borrowed(const PointCloudRGB& cloud) {
  return PointCloudRGB::ConstPtr(&cloud, [](const PointCloudRGB*) {});
}

// The detections as the alignment reads them, and their k-d tree, built once and reused by every
// alignment onto the same cloud (identification runs two per model). The tree finds the
// neighbours ICP's own tree would find, ties included, so using it changes no result. Lives only
// within one update; its queries may run on several threads at once.
struct Target {
  explicit Target(const PointCloudRGB& detections);
  PointCloudRGB::ConstPtr cloud;
  SerialKdTree::Ptr tree;  // null for an empty target
};

// What an update keeps of its alignments: the pose and the fitness values it reports.
struct Placement {
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
  float fitness = 0.0f;
  double firstStartFitness = 0.0;
  int iterations = 0;
  bool converged = false;
};

// Where an update's alignments start, and how many iterations they may take. A birth starts
// twice at its seed: as the model lies and turned by half a turn, and keeps the better fit.
struct Starts {
  Eigen::Matrix4f first;
  Eigen::Matrix4f turned;
  int iterations;
  bool birth;
};
Starts startsFor(const Track& track, const RegistrationSettings& settings, const TrackRules& rules);

Alignment alignFrom(const Target& target, const PointCloudRGB::ConstPtr& source,
                    const Eigen::Matrix4f& start, int iterations,
                    const RegistrationSettings& settings);

// The placement kept from one start (a live track) or from two (a birth: the lower fitness).
Placement settle(const Alignment& first, const Alignment* second);

// Runs every alignment of the starts for one template and settles them.
Placement placeTemplate(const Target& target, const PointCloudRGB& source, const Starts& starts,
                        const RegistrationSettings& settings);

// No correspondence at all gives a score above every real one (see identification).
constexpr int kNoScore = std::numeric_limits<int>::max();
// The fitness truncated toward zero, as birth compares models; kNoScore when it does not fit.
int truncatedScore(float fitness);
