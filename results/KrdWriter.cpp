/*
 * Turns tracks into KRD rows ordered by frame and prints them as seven parallel text columns.
 * forEachKrdObservation gathers the rows of both track lists, sorts them and hands each to a
 * callback through one reused KrdObservation. writeKrdColumns passes a callback that writes one
 * line to each stream per row, which keeps the columns aligned. Nothing is kept between calls, and
 * the tracks are only read.
 */
#include "KrdWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>


namespace {

// The clamp comes before the cast because converting an out-of-range double to int is undefined.
// 12.9 gives 12, -3.7 gives -3, 1e12 gives 2147483647, and NaN or an infinity gives 0.
int truncateToInt(double value) {
  if (!std::isfinite(value)) return 0;
  constexpr double lowest = std::numeric_limits<int>::min();
  constexpr double highest = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(value, lowest, highest));
}

void writeInt(std::ostream& out, int value) {
  char line[16];
  const int length = std::snprintf(line, sizeof line, "%d\n", value);
  out.write(line, length);
}

struct Row {
  int frame;
  const Track* track;
};

}  // namespace

void forEachKrdObservation(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                           const std::vector<Model>& models, float frameRate,
                           const std::function<void(const KrdObservation&)>& visit,
                           const std::map<int, int>* idOf, bool heldRows,
                           const std::vector<double>* decoderTimes) {
  std::vector<Row> rows;
  for (const std::vector<Track*>* list : {&deadTracks, &tracks}) {
    for (const Track* track : *list) {
      if (!isWrittenToKrd(*track)) continue;
      const std::size_t poseCount = track->poses.size();
      for (std::size_t k = 0; k < poseCount; ++k)
        if (heldRows || track->foundAt(k))
          rows.push_back({track->startFrame + static_cast<int>(k), track});
    }
  }
  // Stable, so that within one frame the rows keep their insertion order: retired tracks first.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.frame < b.frame; });

  // observation.kind points into these arrays, so they must stay alive and unchanged until the
  // last visit returns.
  std::vector<QByteArray> names;
  names.reserve(models.size());
  for (const Model& model : models) names.push_back(model.name.toLocal8Bit());

  const float millisecondsPerFrame = 1000.0f / frameRate;
  KrdObservation observation;
  for (const Row& row : rows) {
    const int f = row.frame;
    const Track& track = *row.track;
    const double decoderTime =
        decoderTimes && f >= 0 && static_cast<std::size_t>(f) < decoderTimes->size()
            ? (*decoderTimes)[static_cast<std::size_t>(f)]
            : -1.0;
    // At 25 frames per second a period is 40 ms: frame 3 gets 120 without a decoder time, and 160
    // with a decoder time of 120. A negative decoder time counts as none.
    observation.timeMs = decoderTime >= 0
                             ? truncateToInt(decoderTime + static_cast<double>(millisecondsPerFrame))
                             : truncateToInt(millisecondsPerFrame * static_cast<float>(f));
    observation.frame = f;
    observation.kind =
        track.modelIndex >= 0 && static_cast<std::size_t>(track.modelIndex) < names.size()
            ? names[track.modelIndex].constData()
            : "";
    // Without idOf the iterator is a placeholder that is never compared, since the next line tests
    // idOf first. An id absent from the map is written unchanged.
    const auto joined = idOf ? idOf->find(track.id) : std::map<int, int>::const_iterator();
    observation.id = idOf && joined != idOf->end() ? joined->second : track.id;
    // The reported values are numbered by step, and step f + 1 reads the pose of frame f.
    observation.x = truncateToInt(track.reportedX(f + 1));
    observation.y = truncateToInt(track.reportedY(f + 1));
    observation.heading = static_cast<float>(track.getRotationAngle(f + 1));
    observation.found = track.foundAt(static_cast<std::size_t>(f - track.startFrame));
    visit(observation);
  }
}

void writeKrdColumns(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                     const std::vector<Model>& models, float frameRate, const KrdStreams& out,
                     const std::map<int, int>* idOf, bool heldRows,
                     const std::vector<double>* decoderTimes) {
  char heading[64];
  forEachKrdObservation(
      deadTracks, tracks, models, frameRate,
      [&](const KrdObservation& row) {
        writeInt(out.timestamp, row.timeMs);
        writeInt(out.frames, row.frame);
        out.type << row.kind << '\n';
        writeInt(out.id, row.id);
        writeInt(out.x, row.x);
        writeInt(out.y, row.y);
        const int length =
            std::snprintf(heading, sizeof heading, "%f\n", static_cast<double>(row.heading));
        out.heading.write(heading, length);
      },
      idOf, heldRows, decoderTimes);
}
