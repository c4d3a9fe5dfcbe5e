/*
 * Turns the rows of the result tables into distance and speed figures per identity and prints them
 * as CSV. summariseIdentities makes a single pass over the rows forEachKrdObservation hands it,
 * keeping a running state per id, and works out the mean speeds once the pass is over.
 * writeSummaryCsv formats the finished summaries; it needs the same frameRate, since that decides
 * whether the speed fields are filled.
 */
#include "ResultSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KrdWriter.h"
#include "TracksCsv.h"

namespace {

// What a summary needs of the row before, while the rows of all identities go by in frame order.
struct RunningIdentity {
  IdentitySummary summary;
  bool anyFound = false;
  int firstFound = 0;
  int lastFound = 0;
  int lastX = 0;
  int lastY = 0;
};

// The comma is part of the text, so a caller adds a field to a started line without a separator of
// its own.
void writeNumber(std::ostream& out, double value) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, ",%.3f", value);
  out.write(text, length);
}

}  // namespace

std::vector<IdentitySummary> summariseIdentities(const std::vector<Track*>& deadTracks,
                                                 const std::vector<Track*>& tracks,
                                                 const std::vector<Model>& models, float frameRate,
                                                 const std::map<int, int>* idOf, bool heldRows) {
  std::map<int, RunningIdentity> byId;
  forEachKrdObservation(
      deadTracks, tracks, models, frameRate,
      [&](const KrdObservation& row) {
        const bool first = byId.find(row.id) == byId.end();
        RunningIdentity& running = byId[row.id];
        IdentitySummary& s = running.summary;
        if (first) {
          s.id = row.id;
          s.kind = row.kind;
          s.firstFrame = row.frame;
        }
        s.lastFrame = row.frame;
        // A row the animal was lost in still moves lastFrame on but goes no further, so the next
        // step is measured from the last found position.
        if (!row.found) return;
        ++s.framesFound;
        if (running.anyFound) {
          const double step = std::hypot(static_cast<double>(row.x - running.lastX),
                                         static_cast<double>(row.y - running.lastY));
          s.distancePx += step;
          // Found at (0,0) in frame 10 and next at (30,40) in frame 13, the step is 50 px over 3
          // frames, or 500 px/s at 30 frames per second.
          const int frames = row.frame - running.lastFound;
          if (frameRate > 0.0f && frames > 0)
            s.topSpeedPxPerS =
                std::max(s.topSpeedPxPerS, step * static_cast<double>(frameRate) / frames);
        } else {
          running.anyFound = true;
          running.firstFound = row.frame;
        }
        running.lastFound = row.frame;
        running.lastX = row.x;
        running.lastY = row.y;
      },
      idOf, heldRows);

  std::vector<IdentitySummary> summaries;
  summaries.reserve(byId.size());
  for (auto& [id, running] : byId) {
    IdentitySummary& s = running.summary;
    // Zero for an identity found once or never; its mean speed then stays 0 instead of dividing by
    // zero.
    const int frames = running.lastFound - running.firstFound;
    if (frameRate > 0.0f && frames > 0)
      s.meanSpeedPxPerS = s.distancePx * static_cast<double>(frameRate) / frames;
    summaries.push_back(s);
  }
  return summaries;
}

void writeSummaryCsv(const std::vector<IdentitySummary>& summaries, float frameRate,
                     double pixelsPerMm, std::ostream& out) {
  const bool millimetres = pixelsPerMm > 0.0;
  out << "id,kind,first_frame,last_frame,frames_found,distance_px,mean_speed_px_s,"
         "top_speed_px_s";
  if (millimetres) out << ",distance_mm,mean_speed_mm_s,top_speed_mm_s";
  out << '\n';
  const bool speeds = frameRate > 0.0f;
  for (const IdentitySummary& s : summaries) {
    out << s.id << ',' << csvField(s.kind) << ',' << s.firstFrame << ',' << s.lastFrame << ','
        << s.framesFound;
    const auto figures = [&](double scale) {
      writeNumber(out, s.distancePx / scale);
      if (speeds) {
        writeNumber(out, s.meanSpeedPxPerS / scale);
        writeNumber(out, s.topSpeedPxPerS / scale);
      } else {
        // Two empty fields keep the line as wide as the header.
        out << ",,";
      }
    };
    figures(1.0);
    if (millimetres) figures(pixelsPerMm);
    out << '\n';
  }
}
