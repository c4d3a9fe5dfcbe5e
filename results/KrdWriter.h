#pragma once

#include <array>
#include <map>
#include <functional>
#include <ostream>
#include <vector>

#include "Model.h"
#include "Track.h"

// The seven KRD files, in the order the writer opens them.
inline constexpr std::array<const char*, 7> kKrdFileNames = {
    "timestamp.krd", "timestamp_frames.krd", "ximage.krd", "yimage.krd", "timage.krd", "id.krd",
    "type.krd"};

// One stream per KRD column. Row r of every column describes the same observation.
struct KrdStreams {
  std::ostream& timestamp;
  std::ostream& frames;
  std::ostream& type;
  std::ostream& id;
  std::ostream& x;
  std::ostream& y;
  std::ostream& heading;
};

// Tracks shorter than 10 poses are too brief to be an animal and are left out of the files.
inline bool isWrittenToKrd(const Track& track) { return track.poses.size() >= 10; }

// One row of the KRD files, with the values the files hold.
struct KrdObservation {
  int timeMs = 0;         // timestamp.krd: milliseconds, truncated
  int frame = 0;          // timestamp_frames.krd
  const char* kind = "";  // type.krd: model file name (local 8-bit), empty for an unknown model
  int id = 0;             // id.krd
  int x = 0;              // ximage.krd: pixels, truncated toward zero
  int y = 0;              // yimage.krd
  float heading = 0.0f;   // timage.krd: radians
  bool found = true;      // false: the track was lost on this frame and holds its last pose
};

// Calls visit once per row of the KRD files, in their order (see writeKrdColumns). kind points
// into storage that lives only during the call.
// idOf, when given, maps a track's id to the id written for it (joined tracks share one).
// heldRows: whether the frames a lost track holds its pose are rows (the settings' heldrows).
// decoderTimes, when given, holds the decoder's presentation time by frame (the settings'
// frametimes): a row's time is then its frame's time plus one period at frameRate; frames without
// one keep f periods.
void forEachKrdObservation(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                           const std::vector<Model>& models, float frameRate,
                           const std::function<void(const KrdObservation&)>& visit,
                           const std::map<int, int>* idOf = nullptr, bool heldRows = true,
                           const std::vector<double>* decoderTimes = nullptr);

// Writes one row per pose of every track of at least 10 poses, ordered by frame; within a frame
// the retired tracks come first, then the live ones, each list in its own order.
void writeKrdColumns(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                     const std::vector<Model>& models, float frameRate, const KrdStreams& out,
                     const std::map<int, int>* idOf = nullptr, bool heldRows = true,
                     const std::vector<double>* decoderTimes = nullptr);
