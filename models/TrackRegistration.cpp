#include "TrackRegistration.h"

#include <pcl/common/transforms.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "Alignment.h"
#include "HeadTailLook.h"
#include "Identification.h"
#include "LatticeClaim.h"
#include "TrackMotion.h"

namespace {

// A live track counts as found while it explains at least this share of what a birth must
// explain: an animal partly hidden (by a neighbour, the mask's edge, a dark patch of floor) keeps
// its track, while a template left on empty floor, or on an animal another track explains,
// explains almost nothing and is lost.
constexpr double kFoundShareOfBirth = 0.4;

// Where a birth's registration starts: at its seed, turned by its seed angle.
Eigen::Matrix4f seedPose(const Track& track) {
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
  if (track.seedAngle != 0.0f) {
    const float c = std::cos(track.seedAngle), s = std::sin(track.seedAngle);
    pose(0, 0) = c;
    pose(0, 1) = -s;
    pose(1, 0) = s;
    pose(1, 1) = c;
  }
  pose(0, 3) = track.seedPoint.x;
  pose(1, 3) = track.seedPoint.y;
  return pose;
}

// Where a track is when this frame tells nothing about it: a birth at its seed, a live track
// where it was last seen. Not where a prediction would put it: an animal the frame does not show
// is written where it was last seen rather than at a guess, and as the frame counts as lost the
// next registration starts from this pose as well (prediction waits for found frames), so the
// search stays centred on the last sight.
Eigen::Matrix4f heldPose(const Track& track) {
  if (track.beforeFirstUpdate() || track.poses.empty()) return seedPose(track);
  return track.poses.back();
}

// The number of detections a birth must explain: the Model-Data Threshold's share of the first
// model's points. Every track is judged against the first model, whatever its own model is.
double birthThreshold(const std::vector<Model>& models, int modelDataThreshold) {
  const std::size_t reference = models.empty() ? 0 : models.front().cloud.size();
  return modelDataThreshold * (static_cast<double>(reference) * 0.01);
}

// Places the kind's template: the identification's placement when it made one, otherwise an
// alignment of its own; with fewer than two detections the track holds its pose.
Placement placeTrack(const Track& track, const Target& target, const PointCloudRGB& templ,
                     const KindChoice& kind, const RegistrationSettings& settings,
                     const TrackRules& rules) {
  if (target.cloud->size() < 2) {
    Placement held;
    held.pose = heldPose(track);
    held.fitness = track.fitness;
    held.firstStartFitness = track.firstStartFitness;
    return held;
  }
  if (kind.placed) return kind.placement;
  return placeTemplate(target, templ, startsFor(track, settings, rules), settings);
}

// The claimed detections that no earlier track had claimed.
int countExplained(const std::vector<char>& claims, const std::vector<char>* claimedBefore) {
  int explained = 0;
  for (std::size_t i = 0; i < claims.size(); ++i)
    if (claims[i] && !(claimedBefore && (*claimedBefore)[i])) ++explained;
  return explained;
}

TrackHealth judge(bool birth, bool refused, int explained, double threshold) {
  if (birth) return explained > threshold && !refused ? TrackHealth::Confirmed
                                                      : TrackHealth::Unconfirmed;
  return explained < kFoundShareOfBirth * threshold ? TrackHealth::Lost : TrackHealth::Found;
}

}  // namespace

Eigen::Matrix4f startPose(const Track& track, const TrackRules& rules, double searchDistance) {
  if (track.beforeFirstUpdate() || track.poses.empty()) return seedPose(track);
  return registrationStart(track, rules.predictMotion, searchDistance);
}

RegistrationResult registerTrack(const Track& track, const PointCloudRGB& detections,
                                 const std::vector<Model>& models,
                                 const RegistrationSettings& settings, const TrackRules& rules,
                                 const std::vector<char>* claimedBefore) {
  RegistrationResult result;
  result.birth = track.beforeFirstUpdate();
  const Target target(detections);
  KindChoice kind = chooseKind(track, target, models, settings, rules);
  result.modelIndex = kind.modelIndex;
  result.kindVoted = kind.voted;
  result.kindVotes = std::move(kind.votes);

  // A model list rebuilt from a folder that lost files may no longer hold the track's model;
  // the track then explains nothing and is retired like any lost one.
  const bool haveModel =
      kind.modelIndex >= 0 && static_cast<std::size_t>(kind.modelIndex) < models.size();
  const PointCloudRGB empty;
  const PointCloudRGB& templ = haveModel ? models[kind.modelIndex].cloud : empty;
  Placement placement = placeTrack(track, target, templ, kind, settings, rules);
  if (result.birth && settings.headByLook && detections.size() >= 2)
    placement = faceByLook(target, templ, placement, settings);
  result.pose = placement.pose;
  result.fitness = placement.fitness;
  result.firstStartFitness = placement.firstStartFitness;
  result.iterations = placement.iterations;
  result.converged = placement.converged;

  PointCloudRGB placed;
  if (detections.size() >= 2) pcl::transformPointCloud(templ, placed, placement.pose);
  result.claims = claimFlags(detections, placed, settings.separation, settings.resolution);
  result.explained = countExplained(result.claims, claimedBefore);
  result.health = judge(result.birth, kind.refused, result.explained,
                        birthThreshold(models, settings.modelDataThreshold));
  return result;
}

void recordRegistration(Track& track, const RegistrationResult& result, const TrackRules& rules,
                        int resolution) {
  track.isNew = result.birth;
  track.modelIndex = result.modelIndex;
  if (result.kindVoted) track.kindVotes = result.kindVotes;
  track.fitness = result.fitness;
  track.firstStartFitness = result.firstStartFitness;
  track.poses.push_back(result.pose);
  switch (result.health) {
    case TrackHealth::Confirmed: track.confirmed = true; break;
    case TrackHealth::Unconfirmed: break;
    case TrackHealth::Lost:
      track.lostPoseIndices.push_back(static_cast<int>(track.poses.size()) - 1);
      ++track.lostCount;
      break;
    case TrackHealth::Found: track.lostCount = 0; break;
  }
  // The claim used the registered pose, also when the heading rule turns it now: that pose is
  // the one that fits the detections best, so it takes the animal's points, while a turned
  // template (head and gaster differ) could leave a few of them to seed a false track or reach
  // into a neighbour. Claiming once also keeps the rule free of a second search.
  if (!result.birth) turnHeadingToTravel(track, rules.fixHeadTail, resolution);
  ++track.nextFrame;
}

PointCloudRGB updatePosition(Track& track, const PointCloudRGB& detections,
                             const std::vector<Model>& models,
                             const RegistrationSettings& settings, const TrackRules& rules) {
  const RegistrationResult result = registerTrack(track, detections, models, settings, rules);
  recordRegistration(track, result, rules, settings.resolution);
  return unclaimed(detections, result.claims);
}

std::vector<char> claimFlags(const PointCloudRGB& detections, const PointCloudRGB& placedTemplate,
                             int radius, int resolution) {
  const std::size_t n = detections.size();
  // A lone detection goes to the track that reached it; with none there is nothing to hand on.
  if (n < 2) return std::vector<char>(n, 1);

  // A radius of zero or less reaches nothing. Detections of the analysis resolution lie on its
  // lattice; any others (off the lattice near the template) take the general search.
  std::vector<char> claimed(n, 0);
  if (radius > 0 && !placedTemplate.empty() &&
      !claimOnLattice(detections, placedTemplate, radius, resolution, claimed))
    claimByTree(detections, placedTemplate, radius, claimed);
  return claimed;
}

PointCloudRGB unclaimed(const PointCloudRGB& detections, const std::vector<char>& claimed) {
  PointCloudRGB remaining;
  auto& kept = remaining.points;
  kept.reserve(detections.size());
  for (std::size_t i = 0; i < detections.size(); ++i)
    if (!claimed[i]) kept.push_back(detections[i]);
  // The shape PointCloud::push_back leaves: an empty cloud keeps height 0.
  remaining.width = static_cast<std::uint32_t>(kept.size());
  remaining.height = kept.empty() ? 0 : 1;
  return remaining;
}

float modelReach(const Model& model) {
  float reach = 0.0f;
  for (const pcl::PointXYZRGB& p : model.cloud) reach = std::max(reach, std::hypot(p.x, p.y));
  return reach;
}

float modelReach(const std::vector<Model>& models) {
  float reach = 0.0f;
  for (const Model& model : models) reach = std::max(reach, modelReach(model));
  return reach;
}
