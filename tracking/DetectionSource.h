#pragma once

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "DetectionIndex.h"
#include "Model.h"

// Where a track's update finds its detections, and which detections of the frame are claimed
// (one flag per detection). Two sources give the same updates two ways:
// - the whole frame: every update reads every unclaimed detection, one update after another;
// - local search: an update reads only the detections within its reach of where its
//   registration starts, from one index of the frame; updates whose reaches do not meet may run
//   at the same time. A tie between equally near detections may then be settled differently.
class DetectionSource {
 public:
  virtual ~DetectionSource() = default;

  // Starts a phase (the live tracks' updates, the births) on these detections, which must
  // outlive it (the local search indexes them): no detection is claimed.
  virtual void reset(const PointCloudRGB& detections) = 0;
  // The indices, ascending, of the detections an update may use that starts at centre with this
  // search distance; claimed ones only with includeClaimed (animals in contact share a blob).
  virtual void gather(const Eigen::Vector2f& centre, int searchDistance, bool includeClaimed,
                      std::vector<int>& found) const = 0;
  // How far from its start an update with this search distance may read or claim detections;
  // infinite when it reads the whole frame. Two updates whose reaches do not meet (their starts
  // farther apart than the two reaches and a pixel) touch no detection in common.
  virtual float reach(int searchDistance) const = 0;
  // Whether updates may run at the same time at all.
  virtual bool allowsParallelUpdates() const = 0;

  // Marks the detections at these indices whose own flag is set as claimed. Updates that may not
  // meet write disjoint flags.
  void claim(const std::vector<int>& indices, const std::vector<char>& flags);
  bool claimed(int index) const { return claimed_[static_cast<std::size_t>(index)] != 0; }
  const std::vector<char>& claims() const { return claimed_; }

 protected:
  void startClaims(const PointCloudRGB& detections);
  std::vector<char> claimed_;
};

// The reach of the local search around a track's start: the largest model's reach plus the
// search distance (how far the registration may move the template) plus the farther of the
// search distance and the separation (how far a placed template point pairs with or claims a
// detection).
float localSearchReach(float modelReach, int searchDistance, int separation);

// The source for these options: local search or the whole frame. modelReach: the largest
// distance of a template point from its model's centre; resolution: the analysis resolution.
std::unique_ptr<DetectionSource> makeDetectionSource(bool localSearch, float modelReach,
                                                     int trackDistance, int separation,
                                                     int resolution);
