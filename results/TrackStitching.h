#pragma once

#include <map>
#include <vector>

#include "Track.h"

// Joining, at save time, the pieces of one animal's path that the tracker lost and found again.
//
// A track P is followed by a track S when both are written to the KRD files (isWrittenToKrd),
// they are of the same kind (modelIndex), S begins after P's last frame by at most maxGapFrames
// frames, and S's first position lies within maxDistance pixels of where P was heading: P's last
// position moved on by P's mean velocity over its last kStitchVelocityPoses poses for each frame
// of the gap. The join is made only when it is unambiguous: P has exactly one such successor and
// S has exactly one such predecessor. Joins chain (A then B then C), and every piece of a chain
// is written with the id of its first piece.
//
// Track ids are taken to be unique across both lists, as the tracker assigns them.

// Poses whose mean velocity predicts where a track went after its last frame.
inline constexpr int kStitchVelocityPoses = 5;

struct StitchOptions {
  int maxGapFrames = 0;      // largest frame difference from a last pose to a first; 0 = off
  double maxDistance = 0.0;  // pixels from the predicted point, inclusive
};

struct StitchResult {
  // Every track that takes part (each track written to the KRD files) -> the id it is written
  // with: the id of the first track of its chain, its own id when it was not joined.
  std::map<int, int> idOf;
  int joins = 0;  // successor links made; a chain of n pieces counts n - 1
};

StitchResult stitchTracks(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                          const StitchOptions& options);

// The id a track is written with after stitching; a track that took no part keeps its own id.
//
// The KRD writer writes stitchedId(result, track.id) in the id column. The interaction report
// compares the pairs of tracks as before but, for a pair (a, b):
//   - skips it when stitchedId(result, a->id) == stitchedId(result, b->id): two pieces of one
//     animal never interact with each other;
//   - writes stitchedId(result, a->id) and stitchedId(result, b->id) in the id columns, so that
//     every interaction of a chain is reported under the chain's id.
int stitchedId(const StitchResult& result, int trackId);
