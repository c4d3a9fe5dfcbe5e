/*
 * Hands a track's update the indices of the detections it may read, and keeps one claim flag per
 * detection. A phase begins with reset, which sizes and clears the flags; claim then sets flags
 * that later gathers skip unless claimed detections are asked for. The factory chooses between
 * scanning the whole flag list and an indexed search around the track's start.
 */
#include "DetectionSource.h"

#include <algorithm>
#include <limits>

namespace {

class WholeFrame : public DetectionSource {
 public:
  void reset(const PointCloudRGB& detections) override { startClaims(detections); }

  void gather(const Eigen::Vector2f&, int, bool includeClaimed,
              std::vector<int>& found) const override {
    found.clear();
    found.reserve(claimed_.size());
    for (std::size_t i = 0; i < claimed_.size(); ++i)
      if (includeClaimed || !claimed_[i]) found.push_back(static_cast<int>(i));
  }

  float reach(int) const override { return std::numeric_limits<float>::infinity(); }
  // With an infinite reach any two updates overlap, so each has to see the claims of the one
  // before it.
  bool allowsParallelUpdates() const override { return false; }
};

class LocalSearch : public DetectionSource {
 public:
  LocalSearch(float modelReach, int trackDistance, int separation, int resolution)
      : modelReach_(modelReach), separation_(separation) {
    // Cells of about half a reach: a gather then reads a few cells around the track.
    cell_ = std::max(static_cast<float>(std::max(1, resolution)),
                     localSearchReach(modelReach, trackDistance, separation) / 2.0f);
  }

  void reset(const PointCloudRGB& detections) override {
    startClaims(detections);
    // The cell size is fixed at construction from trackDistance, while gather's radius follows the
    // searchDistance of each call.
    index_.build(detections, cell_);
  }

  void gather(const Eigen::Vector2f& centre, int searchDistance, bool includeClaimed,
              std::vector<int>& found) const override {
    index_.gather(centre.x(), centre.y(), reach(searchDistance),
                  includeClaimed ? nullptr : &claimed_, found);
  }

  float reach(int searchDistance) const override {
    return localSearchReach(modelReach_, searchDistance, separation_);
  }
  bool allowsParallelUpdates() const override { return true; }

 private:
  float modelReach_;
  int separation_;
  float cell_ = 1.0f;
  DetectionIndex index_;
};

}  // namespace

void DetectionSource::startClaims(const PointCloudRGB& detections) {
  claimed_.assign(detections.size(), 0);
}

void DetectionSource::claim(const std::vector<int>& indices, const std::vector<char>& flags) {
  // Flags go by place in the gathered list: indices {4, 9} with flags {0, 1} claim detection 9
  // alone. Earlier claims stay set.
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) claimed_[static_cast<std::size_t>(indices[i])] = 1;
}

float localSearchReach(float modelReach, int searchDistance, int separation) {
  // For example, 20 with search distance 10 and separation 15 gives 20 + 10 + 15 = 45.
  return modelReach + static_cast<float>(searchDistance) +
         static_cast<float>(std::max(searchDistance, separation));
}

std::unique_ptr<DetectionSource> makeDetectionSource(bool localSearch, float modelReach,
                                                     int trackDistance, int separation,
                                                     int resolution) {
  if (localSearch)
    return std::make_unique<LocalSearch>(modelReach, trackDistance, separation, resolution);
  return std::make_unique<WholeFrame>();
}
