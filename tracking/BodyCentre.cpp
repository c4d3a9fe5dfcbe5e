/*
 * Averages the pixels a track claimed for itself and subtracts the turned template centroid,
 * giving a centre that follows a bent body. The result is stored per pose in the track's
 * bodyCentres, which runs parallel to its poses, with NaN where a pose has no centre of its own.
 * Recording works on the latest pose only, so it must follow the update that appended it; carrying
 * then matches finished centres to copied poses by frame and equality.
 */
#include "BodyCentre.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace {

const Eigen::Vector2f kNoCentre =
    Eigen::Vector2f::Constant(std::numeric_limits<float>::quiet_NaN());

// Without claimedBefore every claim counts as own, and so does a claim at an index past its end.
bool ownClaim(const std::vector<char>& claims, const std::vector<char>* claimedBefore,
              std::size_t i) {
  return claims[i] && !(claimedBefore && i < claimedBefore->size() && (*claimedBefore)[i]);
}

}  // namespace

std::optional<Eigen::Vector2f> bodyCentre(const PointCloudRGB& detections,
                                          const std::vector<char>& claims,
                                          const std::vector<char>* claimedBefore,
                                          const Model& model, const Eigen::Matrix4f& pose,
                                          int resolution) {
  if (model.cloud.empty() || claims.size() != detections.size()) return std::nullopt;
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  std::size_t own = 0;
  for (std::size_t i = 0; i < detections.size(); ++i) {
    if (!ownClaim(claims, claimedBefore, i)) continue;
    sum += Eigen::Vector2d(detections[i].x, detections[i].y);
    ++own;
  }
  const double points = static_cast<double>(model.cloud.size());
  // Both bounds are inclusive: a template of 40 points accepts 20 to 60 own claims. Zero claims
  // always fail here, which keeps the division by own below valid.
  if (static_cast<double>(own) < kFewestOwnClaims * points ||
      static_cast<double>(own) > kMostOwnClaims * points)
    return std::nullopt;
  Eigen::Vector2d templateSum = Eigen::Vector2d::Zero();
  for (const auto& p : model.cloud) templateSum += Eigen::Vector2d(p.x, p.y);
  // Moves corners to block centres: at resolution 4, a detection at x = 8 covers pixels 8 to 11,
  // centred on 9.5. The shift does not cancel out, because the template's share of it is turned
  // with the pose.
  const Eigen::Vector2d halfBlock = Eigen::Vector2d::Constant(0.5 * (std::max(1, resolution) - 1));
  const Eigen::Vector2d pixels = sum / static_cast<double>(own) + halfBlock;
  const Eigen::Vector2d templateCentroid = templateSum / points + halfBlock;
  const Eigen::Matrix2d turn = pose.block<2, 2>(0, 0).cast<double>();
  return (pixels - turn * templateCentroid).cast<float>();
}

void recordBodyCentre(Track& track, const RegistrationResult& result,
                      const PointCloudRGB& detections, const std::vector<char>* claimedBefore,
                      const std::vector<Model>& models, int resolution) {
  if (track.poses.empty()) return;
  track.bodyCentres.resize(track.poses.size(), kNoCentre);
  // Cleared before the early returns, so a lost track or unusable claim leaves NaN and not an
  // older value.
  track.bodyCentres.back() = kNoCentre;
  if (result.health == TrackHealth::Lost || result.health == TrackHealth::Unconfirmed) return;
  if (result.modelIndex < 0 || static_cast<std::size_t>(result.modelIndex) >= models.size()) return;
  // The pose the claim was made with, not one the heading rule turned afterwards.
  const std::optional<Eigen::Vector2f> centre =
      bodyCentre(detections, result.claims, claimedBefore,
                 models[static_cast<std::size_t>(result.modelIndex)], result.pose, resolution);
  if (centre) track.bodyCentres.back() = *centre;
}

void carryBodyCentres(const std::vector<Track*>& from, const std::vector<Track*>& to) {
  // Per frame, the tracker's poses that have a body centre on it.
  std::unordered_map<int, std::vector<std::pair<const Track*, std::size_t>>> byFrame;
  for (const Track* track : from)
    for (std::size_t k = 0; k < track->bodyCentres.size() && k < track->poses.size(); ++k)
      if (track->bodyCentres[k].allFinite())
        byFrame[track->startFrame + static_cast<int>(k)].emplace_back(track, k);
  // With nothing to carry, the copies keep the bodyCentres they had; otherwise each list is
  // rebuilt from NaN.
  if (byFrame.empty()) return;
  for (Track* copy : to) {
    copy->bodyCentres.assign(copy->poses.size(), kNoCentre);
    for (std::size_t k = 0; k < copy->poses.size(); ++k) {
      const auto found = byFrame.find(copy->startFrame + static_cast<int>(k));
      if (found == byFrame.end()) continue;
      // Exact comparison suffices because the poses are copies; among equal poses the first in the
      // order of from wins.
      for (const auto& [track, index] : found->second)
        if (track->poses[index] == copy->poses[k]) {
          copy->bodyCentres[k] = track->bodyCentres[index];
          break;
        }
    }
  }
}
