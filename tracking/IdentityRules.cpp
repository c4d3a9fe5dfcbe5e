#include "IdentityRules.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "LatticeComponents.h"

IdentityRules::IdentityRules(const TrackerOptions& options, const std::vector<Track*>& tracks,
                             const std::vector<Model>& models)
    : options_(options) {
  if (!options.allowDuplicateTypes) {
    liveTracksPerModel_.assign(models.size(), 0);
    countLiveTracksPerModel(tracks);
  }
  if (options.recheckIdFrames > 0) markTracksAlone(tracks, models);
}

std::vector<TrackUpdate> IdentityRules::updateOrder(const std::vector<Track*>& tracks) const {
  std::vector<TrackUpdate> order;
  order.reserve(tracks.size());
  const int distance = options_.trackDistance;
  if (!options_.shareBlobs && !options_.reacquireLost) {
    for (Track* track : tracks) order.push_back({track, distance, false});
    return order;
  }
  // Tracks found in the previous frame first, then the lost ones on what they left, each
  // searching farther the longer it has been lost (up to 3 times), and only then births.
  for (Track* track : tracks)
    if (track->lostCount == 0) order.push_back({track, distance, options_.shareBlobs});
  for (Track* track : tracks) {
    if (track->lostCount == 0) continue;
    const int widening = options_.reacquireLost ? std::min(1 + track->lostCount, 3) : 1;
    order.push_back({track, distance * widening, false});
  }
  return order;
}

TrackRules IdentityRules::forTrack(const Track& track) const {
  TrackRules rules;
  rules.predictMotion = options_.predictMotion;
  rules.fixHeadTail = options_.fixHeadTail;
  rules.recheckFrames = options_.recheckIdFrames;
  rules.aloneForRecheck =
      !std::binary_search(notAlone_.begin(), notAlone_.end(), &track, std::less<const Track*>());
  rules.liveTracksPerModel = options_.allowDuplicateTypes ? nullptr : &liveTracksPerModel_;
  return rules;
}

void IdentityRules::kindChanged(const std::vector<Track*>& tracks) {
  // The count follows at once, so that no later track in this cycle takes the kind it now holds.
  if (!options_.allowDuplicateTypes) countLiveTracksPerModel(tracks);
}

void IdentityRules::trackKept(const Track& track) {
  if (!options_.allowDuplicateTypes &&
      static_cast<std::size_t>(track.modelIndex) < liveTracksPerModel_.size())
    ++liveTracksPerModel_[track.modelIndex];
}

void IdentityRules::countLiveTracksPerModel(const std::vector<Track*>& tracks) {
  std::fill(liveTracksPerModel_.begin(), liveTracksPerModel_.end(), 0);
  for (const Track* track : tracks)
    if (track->modelIndex >= 0 &&
        static_cast<std::size_t>(track->modelIndex) < liveTracksPerModel_.size())
      ++liveTracksPerModel_[track->modelIndex];
}

void IdentityRules::markTracksAlone(const std::vector<Track*>& tracks,
                                    const std::vector<Model>& models) {
  // Two animals whose templates could overlap are not alone: twice the largest model's reach.
  const double apart = 2.0 * modelReach(models) + options_.separation;
  for (const Track* track : tracks) {
    if (track->poses.empty()) continue;
    for (const Track* other : tracks) {
      if (other == track || other->poses.empty()) continue;
      if (std::hypot(track->getX(-1) - other->getX(-1), track->getY(-1) - other->getY(-1)) <
          apart) {
        notAlone_.push_back(track);
        break;
      }
    }
  }
  // Looked up for every track's update: sorted for a binary search.
  std::sort(notAlone_.begin(), notAlone_.end(), std::less<const Track*>());
}

void IdentityRules::filterBirthSeeds(PointCloudRGB& detections, const cv::Size& frameSize,
                                     int fewestModelPoints) const {
  if (!options_.birthFromGroups) return;
  const int n = std::max(1, options_.resolution);
  // A birth must explain the Model-Data Threshold's share of the smallest model.
  const double smallest = static_cast<double>(fewestModelPoints) * 0.01 *
                          static_cast<double>(options_.modelDataThreshold);
  if (detections.empty() || frameSize.empty()) return;
  // Detections lie on the n-pixel lattice: one cell per detection, groups by 8-connectivity.
  const int columns = frameSize.width / n + 2, rows = frameSize.height / n + 2;
  std::vector<cv::Point> cells;
  cells.reserve(detections.size());
  for (const auto& p : detections)
    cells.emplace_back(std::clamp(static_cast<int>(std::lround(p.x / n)), 0, columns - 1),
                       std::clamp(static_cast<int>(std::lround(p.y / n)), 0, rows - 1));
  const LatticeComponents groups = latticeComponents(cells);
  std::vector<char> tooSmall(detections.size(), 0);
  for (std::size_t i = 0; i < detections.size(); ++i) {
    const int area = groups.area[static_cast<std::size_t>(groups.componentOf[i])];
    tooSmall[i] = area < smallest ? 1 : 0;
  }
  detections = unclaimed(detections, tooSmall);
}
