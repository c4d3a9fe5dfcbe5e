#pragma once

#include <vector>

#include "Model.h"
#include "Track.h"
#include "TrackRegistration.h"
#include "TrackerOptions.h"

// One live track's update in a frame.
struct TrackUpdate {
  Track* track;
  int searchDistance;
  bool shared;  // onto detections earlier tracks claimed as well (shareBlobs)
};

// The identity rules in force for one frame, built from the options once per frame. Each rule is
// one small policy, and the frame cycle asks them, never the options:
// - update order: which live tracks update first, how far each searches, and which register
//   onto detections claimed before (shareBlobs, reacquireLost);
// - birth filter: births only from animal-sized groups of leftover detections (birthFromGroups);
// - start pose and heading fix, handed to each track's registration (predictMotion,
//   fixHeadTail);
// - kind policy: rechecks of a track's kind while it is alone (recheckIdFrames), and one live
//   track per model (allowDuplicateTypes off) with the per-model counts that rule keeps.
class IdentityRules {
 public:
  IdentityRules(const TrackerOptions& options, const std::vector<Track*>& tracks,
                const std::vector<Model>& models);

  // The live tracks in the order they update, with their search distances.
  std::vector<TrackUpdate> updateOrder(const std::vector<Track*>& tracks) const;
  // Whether the updates may run at the same time: not while one track's kind binds the others.
  bool allowsParallelUpdates() const { return options_.allowDuplicateTypes; }

  // The rules as they bear on this track's registration.
  TrackRules forTrack(const Track& track) const;

  // Kind policy: a track's kind changed (a recheck), or a new track was kept.
  void kindChanged(const std::vector<Track*>& tracks);
  void trackKept(const Track& track);

  // Birth filter: keeps in detections only the connected groups (on the lattice of the analysis
  // resolution, within a frame of frameSize) large enough to be an animal.
  void filterBirthSeeds(PointCloudRGB& detections, const cv::Size& frameSize,
                        int fewestModelPoints) const;

 private:
  void countLiveTracksPerModel(const std::vector<Track*>& tracks);
  void markTracksAlone(const std::vector<Track*>& tracks, const std::vector<Model>& models);

  const TrackerOptions& options_;
  std::vector<int> liveTracksPerModel_;  // kept while duplicate types are not allowed
  std::vector<const Track*> notAlone_;   // live tracks with a neighbour within reach, sorted
};
