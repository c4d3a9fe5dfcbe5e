#pragma once

#include <vector>

#include "Model.h"
#include "Track.h"

// Kinds told by size: an animal alone in its blob is as large as the model whose template area
// lies nearest its blob's, when one lies clearly nearest. Votes gathered over every frame an
// animal is alone outweigh the few identifications of a track's life.

// The model whose template (in points) lies nearest an animal of `points` template points, by
// ratio, and nearer than every other model by a clear margin; -1 when two models are about as
// near (models of one size, or an animal between two sizes).
int kindOfArea(double points, const std::vector<Model>& models);

// The kind a track's votes choose: each identification vote (kindVotes) counts as
// `identificationWeight` votes by area. A tie keeps the track's kind; a model for which
// `mayTake` is false is never chosen.
template <class MayTake>
int kindFromVotes(const Track& track, int identificationWeight, const MayTake& mayTake) {
  const auto score = [&](std::size_t m) {
    long total = 0;
    if (m < track.areaVotes.size()) total += track.areaVotes[m];
    if (m < track.kindVotes.size())
      total += static_cast<long>(identificationWeight) * track.kindVotes[m];
    return total;
  };
  int kept = track.modelIndex;
  const std::size_t models = std::max(track.areaVotes.size(), track.kindVotes.size());
  if (kept < 0 || static_cast<std::size_t>(kept) >= models) return kept;
  for (std::size_t m = 0; m < models; ++m)
    if (score(m) > score(static_cast<std::size_t>(kept)) && mayTake(static_cast<int>(m)))
      kept = static_cast<int>(m);
  return kept;
}
