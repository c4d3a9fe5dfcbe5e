#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Model.h"
#include "Track.h"

// summary.csv: one line per identity of a result set, with how far and how fast it went.
//
// The figures are computed from the rows tracks.csv holds (the same positions, truncated to whole
// pixels, the same ids), so that anyone can recompute them from that table:
//   - first_frame, last_frame: of the identity's rows; frames_found: rows where it was found;
//   - distance_px: the straight-line steps between consecutive found rows, summed. A frame the
//     animal was lost in holds its last pose and adds nothing; the step across the gap, from
//     where it was last seen to where it is found again, counts once;
//   - mean_speed_px_s: distance_px over the time from the first to the last found row;
//   - top_speed_px_s: the fastest single step between consecutive found rows, each step's time
//     being its frames at the frame rate (a step across a gap is averaged over the gap).
// With a scale (pixels per millimetre > 0) the same three figures follow in millimetres.
// Speeds need the frame rate; without one (<= 0) they are left empty.
struct IdentitySummary {
  int id = 0;
  std::string kind;  // the model file name, as tracks.csv writes it
  int firstFrame = 0;
  int lastFrame = 0;
  int framesFound = 0;
  double distancePx = 0.0;
  double meanSpeedPxPerS = 0.0;
  double topSpeedPxPerS = 0.0;
};

// One summary per id of the rows the KRD files would hold, ordered by id. idOf and heldRows as
// for the KRD files (see forEachKrdObservation).
std::vector<IdentitySummary> summariseIdentities(const std::vector<Track*>& deadTracks,
                                                 const std::vector<Track*>& tracks,
                                                 const std::vector<Model>& models, float frameRate,
                                                 const std::map<int, int>* idOf = nullptr,
                                                 bool heldRows = true);

// Writes summary.csv: header and one line per identity; the millimetre columns only when
// pixelsPerMm > 0.
void writeSummaryCsv(const std::vector<IdentitySummary>& summaries, float frameRate,
                     double pixelsPerMm, std::ostream& out);
