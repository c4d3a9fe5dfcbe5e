#include <pcl/common/transforms.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_2D.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "DetectionIndex.h"
#include "SerialKdTree.h"
#include "Track.h"

namespace {

using Point = pcl::PointXYZRGB;
using SearchTree = SerialKdTree;

// A shared pointer that does not own: the registration library wants shared clouds, and the
// clouds it reads here outlive every registration of one call, so nothing needs copying.
PointCloudRGB::ConstPtr borrowed(const PointCloudRGB& cloud) {
  return PointCloudRGB::ConstPtr(&cloud, [](const PointCloudRGB*) {});
}

// The detections as the registration reads them, and their k-d tree, built once and reused by
// every registration onto the same cloud (identification runs two per model). The tree finds
// the neighbours ICP's own tree would find, ties included, so using it changes no result.
// Lives only within one call; its queries may run on several threads at once.
struct Target {
  explicit Target(const PointCloudRGB& detections) : cloud(borrowed(detections)) {
    if (!cloud->empty()) {
      tree = std::make_shared<SearchTree>();
      tree->setInputCloud(cloud);
    }
  }
  PointCloudRGB::ConstPtr cloud;
  SearchTree::Ptr tree;  // null for an empty target
};

// An animal moves in the image plane: the pose is a turn about the image normal and a shift in x
// and y. The hue (z) takes part in the correspondences and the score, but not in the motion: a
// full 3-D fit tilts the plane to absorb hue differences, which places the template on the
// animal yet moves the pose's translation (the reported position) off it, by more the higher
// the hue, and a shift in z would let one kind's template slide onto another kind's hue.
class PlanarRigidEstimation : public pcl::registration::TransformationEstimation2D<Point, Point> {
 public:
  using Base = pcl::registration::TransformationEstimation2D<Point, Point>;
  using Base::estimateRigidTransformation;

  void estimateRigidTransformation(const pcl::PointCloud<Point>& source,
                                   const pcl::PointCloud<Point>& target,
                                   const pcl::Correspondences& correspondences,
                                   Matrix4& transformation) const override {
    Base::estimateRigidTransformation(source, target, correspondences, transformation);
    transformation(2, 3) = 0.0f;
  }
};

struct Alignment {
  Eigen::Matrix4f pose;
  double fitness;  // mean squared distance; DBL_MAX when no source point found a neighbour
};

// What one registration leaves in the track, so that the result of identification for the
// chosen model can stand for the registration the update would repeat with the same inputs.
struct Registration {
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
  float fitness = 0.0f;
  double firstStartFitness = 0.0;
};

// No correspondence at all gives a score above every real one (see identification).
constexpr int kNoScore = INT_MAX;

float toFloat(double value) {
  if (value > static_cast<double>(std::numeric_limits<float>::max()))
    return std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

int truncatedScore(float fitness) {
  // 2^31 is the first float that does not fit in an int; NaN fails the test as well.
  if (!(fitness < 2147483648.0f)) return kNoScore;
  return static_cast<int>(fitness);
}

Eigen::Matrix4f seedTranslation(const Track& track) {
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
  pose(0, 3) = track.seedPoint.x;
  pose(1, 3) = track.seedPoint.y;
  return pose;
}

// Where a track is when this frame tells nothing about it: a new track at its seed, a live one
// where it was last seen.
Eigen::Matrix4f heldPose(const Track& track) {
  if (track.isNew || track.poses.empty()) return seedTranslation(track);
  return track.poses.back();
}

// A new track starts at its seed; a live one where it was last seen, or where its motion
// predicts it (Track::registrationStart).
Eigen::Matrix4f startPose(const Track& track) {
  if (track.isNew || track.poses.empty()) return seedTranslation(track);
  return track.registrationStart();
}

Alignment alignFrom(const Track& track, const Target& target, const PointCloudRGB::ConstPtr& source,
                    const Eigen::Matrix4f& start, int maxIterations) {
  // The library cannot register an empty cloud (and would then crash computing the score);
  // the answer it gives when nothing corresponds is the start pose with the largest score.
  if (!target.tree || source->empty()) return {start, std::numeric_limits<double>::max()};

  pcl::IterativeClosestPoint<Point, Point> icp;
  icp.setTransformationEstimation(std::make_shared<PlanarRigidEstimation>());
  icp.setInputSource(source);
  icp.setInputTarget(target.cloud);
  icp.setSearchMethodTarget(target.tree, true);
  icp.setMaxCorrespondenceDistance(track.trackDistance);
  icp.setMaximumIterations(maxIterations);
  icp.setTransformationEpsilon(track.icpTransformationEpsilon);
  icp.setRANSACIterations(0);
  PointCloudRGB aligned;
  icp.align(aligned, start);
  return {icp.getFinalTransformation(), icp.getFitnessScore()};
}

struct Starts {
  Eigen::Matrix4f first;
  Eigen::Matrix4f turned;
  int iterations;
};

Starts startsFor(const Track& track) {
  const Eigen::Matrix4f start = startPose(track);
  const int iterations =
      track.isNew ? std::min(track.icpMaxIterations, INT_MAX / 3) * 3 : track.icpMaxIterations;
  return {start, start * Eigen::Vector4f(-1.0f, -1.0f, 1.0f, 1.0f).asDiagonal(), iterations};
}

// Writes the outcome of the registration's alignments into the track (second is null for a
// live track) and returns the pose kept.
Eigen::Matrix4f settle(Track& track, const Alignment& first, const Alignment* second, int* score) {
  track.fitness = toFloat(first.fitness);
  track.firstStartFitness = first.fitness;
  if (!second) return first.pose;
  if (second->fitness < static_cast<double>(track.fitness))
    track.fitness = toFloat(second->fitness);
  if (score) *score = truncatedScore(track.fitness);
  return second->fitness < track.firstStartFitness ? second->pose : first.pose;
}

// The registration of a track: one start from the latest pose, or for a new track two starts
// at the seed, the second with the model turned by half a turn, and the better one kept.
Eigen::Matrix4f registerTrack(Track& track, const Target& target,
                              const PointCloudRGB::ConstPtr& source, int* score) {
  const Starts starts = startsFor(track);
  const Alignment first = alignFrom(track, target, source, starts.first, starts.iterations);
  if (!track.isNew) return settle(track, first, nullptr, score);
  const Alignment second = alignFrom(track, target, source, starts.turned, starts.iterations);
  return settle(track, first, &second, score);
}

// Runs task(0) ... task(count - 1) on up to `threads` threads (the caller's among them). The
// tasks write only their own results, so the outcome does not depend on the schedule. The first
// exception, in task order, is rethrown once all have finished.
template <class Task>
void runTasks(std::size_t count, unsigned threads, const Task& task) {
  std::vector<std::exception_ptr> errors(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  if (count == 0) return;
  const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), count) - 1;
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
  for (auto& error : errors)
    if (error) std::rethrow_exception(error);
}

unsigned registrationThreads() {
  if (Track::registrationThreads > 0) return static_cast<unsigned>(Track::registrationThreads);
  return std::max(1u, std::thread::hardware_concurrency());
}

// Which models identification may choose, and how it compares them.
struct ModelRule {
  // Null: every model may be chosen.
  std::function<bool(std::size_t)> available;
  // Compare both ways (see coverageScore). Otherwise the whole part of the template's fitness is
  // compared, as at birth, where the first model wins every fit that differs by less than one.
  bool bothWays = false;
};

// How well a placed template covers the animal, both ways: its fitness (template points to the
// detections) plus the mean squared distance from the detections within reach of the track to
// the template, each capped at the search distance. The template's fitness alone prefers a small
// template sitting inside a large animal, which fits it as closely as the large template does.
// The region is the same for every model (the largest model's reach around the track's start),
// so the scores compare the same detections.
float coverageScore(const Track& track, const PointCloudRGB& detections, const PointCloudRGB& model,
                    const Eigen::Matrix4f& pose, float fitness, float reach) {
  if (!std::isfinite(fitness) || model.empty()) return std::numeric_limits<float>::infinity();
  PointCloudRGB placed;
  pcl::transformPointCloud(model, placed, pose);
  const Eigen::Matrix4f start = startPose(track);
  const float cx = start(0, 3), cy = start(1, 3);
  const float cap = static_cast<float>(track.trackDistance * track.trackDistance);
  double uncovered = 0.0;
  std::size_t counted = 0;
  for (const Point& d : detections) {
    if (std::hypot(d.x - cx, d.y - cy) > reach) continue;
    float nearest = cap;
    for (const Point& t : placed) {
      const float dx = d.x - t.x, dy = d.y - t.y, dz = d.z - t.z;
      nearest = std::min(nearest, dx * dx + dy * dy + dz * dz);
    }
    uncovered += nearest;
    ++counted;
  }
  return fitness + (counted ? static_cast<float>(uncovered / counted) : 0.0f);
}

struct Identification {
  int model = 0;         // the model chosen; when refused, the best of all models
  bool refused = false;  // every model is held elsewhere
};

// Registers every model at the track's start and keeps the lowest score; the first model wins a
// tie. A model with no correspondence at all (for example an empty template) has no score and
// is chosen only when no model has one, and then it is the first model (the first available
// one under a rule that holds some back).
Identification identifyModel(Track& track, const Target& target, const std::vector<Model>& models,
                             Registration* chosenRegistration, const ModelRule& rule = {}) {
  // Every alignment of every model is independent of the others: run them all first, then
  // judge the models in order exactly as one registration after another would.
  const Starts starts = startsFor(track);
  const std::size_t perModel = track.isNew ? 2 : 1;
  std::vector<Alignment> alignments(models.size() * perModel);
  runTasks(alignments.size(), registrationThreads(), [&](std::size_t i) {
    const auto source = borrowed(models[i / perModel].cloud);
    const Eigen::Matrix4f& start = i % perModel == 0 ? starts.first : starts.turned;
    alignments[i] = alignFrom(track, target, source, start, starts.iterations);
  });

  struct Candidate {
    int model = -1;
    float value = std::numeric_limits<float>::infinity();
    Registration registration;
  };
  const float reach = rule.bothWays ? Track::modelReach(models) + static_cast<float>(track.separation) : 0;
  Candidate best;       // of all models
  Candidate available;  // of the models the rule allows
  for (std::size_t i = 0; i < models.size(); ++i) {
    const Alignment* own = &alignments[i * perModel];
    int score = kNoScore;
    const Eigen::Matrix4f pose = settle(track, own[0], perModel == 2 ? &own[1] : nullptr, &score);
    float value = score == kNoScore ? std::numeric_limits<float>::infinity()
                                    : static_cast<float>(score);
    if (rule.bothWays)
      value = coverageScore(track, *target.cloud, models[i].cloud, pose, track.fitness, reach);
    const Registration registration{pose, track.fitness, track.firstStartFitness};
    const auto consider = [&](Candidate& candidate) {
      if (candidate.model < 0 || value < candidate.value) {
        candidate.model = static_cast<int>(i);
        candidate.registration = registration;
        if (value < candidate.value) candidate.value = value;
      }
    };
    consider(best);
    if (!rule.available || rule.available(i)) consider(available);
  }

  const bool refused = available.model < 0;
  const Candidate& chosen = refused ? best : available;
  if (chosenRegistration && chosen.model >= 0) *chosenRegistration = chosen.registration;
  return {std::max(chosen.model, 0), refused};
}

bool recheckDue(const Track& track, std::size_t detections, std::size_t models) {
  if (track.recheckFrames <= 0 || models < 2 || detections < 2 || track.lostCount != 0 ||
      !track.aloneForRecheck)
    return false;
  const int age = track.nextFrame - track.startFrame;
  return age > 0 && age % track.recheckFrames == 0;
}

// Whether the track may take model m: not while another live track holds it.
bool modelFree(const Track& track, std::size_t m) {
  if (!track.liveTracksPerModel || m >= track.liveTracksPerModel->size()) return true;
  const bool own = !track.isNew && static_cast<std::size_t>(track.modelIndex) == m;
  return (*track.liveTracksPerModel)[m] - (own ? 1 : 0) <= 0;
}

ModelRule ruleFor(const Track& track, bool bothWays) {
  ModelRule rule;
  rule.bothWays = bothWays;
  if (track.liveTracksPerModel)
    rule.available = [&track](std::size_t m) { return modelFree(track, m); };
  return rule;
}

// The kind chosen most often so far among the models the track may take; a tie keeps the
// current kind.
int keptKind(const Track& track) {
  int kept = track.modelIndex;
  for (std::size_t m = 0; m < track.kindVotes.size(); ++m)
    if (modelFree(track, m) && track.kindVotes[m] > track.kindVotes[kept]) kept = static_cast<int>(m);
  return kept;
}

}  // namespace

float Track::modelReach(const std::vector<Model>& models) {
  float reach = 0.0f;
  for (const Model& model : models)
    for (const Point& p : model.cloud) reach = std::max(reach, std::hypot(p.x, p.y));
  return reach;
}

Eigen::Matrix4f Track::calcTransformPCLRGB(const PointCloudRGB& target, const PointCloudRGB& source,
                                           int* score) {
  return registerTrack(*this, Target(target), borrowed(source), score);
}

int Track::identify(const PointCloudRGB& detections, const std::vector<Model>& models) {
  return identifyModel(*this, Target(detections), models, nullptr).model;
}

PointCloudRGB Track::updatePosition(const PointCloudRGB& detections,
                                    const std::vector<Model>& models, int healthyPercentage,
                                    int separationThreshold, int searchDistance, int maxIterations,
                                    double transformationEpsilon, double euclideanDistance) {
  return unclaimed(detections, registerAndClaim(detections, models, healthyPercentage,
                                                separationThreshold, searchDistance, maxIterations,
                                                transformationEpsilon, euclideanDistance));
}

void Track::updatePositionShared(const PointCloudRGB& detections, std::vector<char>& claimedByAny,
                                 const std::vector<Model>& models, int healthyPercentage,
                                 int separationThreshold, int searchDistance, int maxIterations,
                                 double transformationEpsilon, double euclideanDistance) {
  claimedByAny.resize(detections.size(), 0);
  const std::vector<char> own =
      registerAndClaim(detections, models, healthyPercentage, separationThreshold, searchDistance,
                       maxIterations, transformationEpsilon, euclideanDistance, &claimedByAny);
  for (std::size_t i = 0; i < own.size(); ++i) claimedByAny[i] = static_cast<char>(claimedByAny[i] || own[i]);
}

Eigen::Vector2f Track::searchCentre() const {
  // Not startPose(): isNew still holds the last update's state until registerAndClaim sets it.
  const Eigen::Matrix4f start =
      startFrame == nextFrame || poses.empty() ? seedTranslation(*this) : registrationStart();
  return {start(0, 3), start(1, 3)};
}

void Track::updatePositionNear(const DetectionIndex& index, std::vector<char>& claimed, bool shared,
                               float reach, const std::vector<Model>& models,
                               int healthyPercentage, int separationThreshold, int searchDistance,
                               int maxIterations, double transformationEpsilon,
                               double euclideanDistance) {
  const Eigen::Vector2f centre = searchCentre();
  thread_local std::vector<int> near;
  index.gather(centre.x(), centre.y(), reach, shared ? nullptr : &claimed, near);
  PointCloudRGB local;
  copyDetections(index.detections(), near, local);
  std::vector<char> claimedBefore;
  if (shared) {
    claimedBefore.resize(near.size());
    for (std::size_t i = 0; i < near.size(); ++i) claimedBefore[i] = claimed[near[i]];
  }
  const std::vector<char> own =
      registerAndClaim(local, models, healthyPercentage, separationThreshold, searchDistance,
                       maxIterations, transformationEpsilon, euclideanDistance,
                       shared ? &claimedBefore : nullptr);
  for (std::size_t i = 0; i < own.size(); ++i)
    if (own[i]) claimed[near[i]] = 1;
}

std::vector<char> Track::registerAndClaim(const PointCloudRGB& detections,
                                          const std::vector<Model>& models, int healthyPercentage,
                                          int separationThreshold, int searchDistance,
                                          int maxIterations, double transformationEpsilon,
                                          double euclideanDistance,
                                          const std::vector<char>* claimedBefore) {
  icpTransformationEpsilon = transformationEpsilon;
  trackDistance = static_cast<double>(searchDistance);
  // Stored for the record only: the library's own Euclidean fitness epsilon stays in force.
  icpEuclideanDistance = euclideanDistance;
  icpMaxIterations = maxIterations;
  separation = static_cast<double>(separationThreshold);

  // Every track is judged against the first model, whatever its own model is.
  const std::size_t reference = models.empty() ? 0 : models.front().cloud.size();
  const double threshold = healthyPercentage * (static_cast<double>(reference) * 0.01);

  const std::size_t n = detections.size();
  const Target target(detections);
  const bool first = startFrame == nextFrame;
  isNew = first;
  Registration identified;
  bool haveIdentified = false;
  bool refused = false;
  if (first) {
    if (models.size() >= 2) {
      const Identification chosen =
          identifyModel(*this, target, models, &identified, ruleFor(*this, false));
      modelIndex = chosen.model;
      refused = chosen.refused;
      haveIdentified = true;
    } else {
      modelIndex = 0;
      refused = !models.empty() && !modelFree(*this, 0);
    }
    kindVotes.assign(models.size(), 0);
    if (!refused && static_cast<std::size_t>(modelIndex) < kindVotes.size()) ++kindVotes[modelIndex];
  } else if (recheckDue(*this, n, models.size())) {
    // The vote compares the fits both ways and exactly: a tracked animal's templates fit it far
    // more closely than a whole pixel, where the birth's comparison would call every kind a tie.
    const Identification vote = identifyModel(*this, target, models, nullptr, ruleFor(*this, true));
    if (!vote.refused && static_cast<std::size_t>(vote.model) < kindVotes.size())
      ++kindVotes[vote.model];
    if (kindVotes.size() == models.size() && static_cast<std::size_t>(modelIndex) < models.size())
      modelIndex = keptKind(*this);
  }

  // A model list rebuilt from a folder that lost files may no longer hold the track's model;
  // the track then explains nothing and is retired like any lost one.
  const bool haveModel = modelIndex >= 0 && static_cast<std::size_t>(modelIndex) < models.size();
  auto placed = haveModel ? std::make_shared<PointCloudRGB>(models[modelIndex].cloud)
                          : std::make_shared<PointCloudRGB>();

  Eigen::Matrix4f pose;
  if (n >= 2) {
    if (haveIdentified) {
      pose = identified.pose;
      fitness = identified.fitness;
      firstStartFitness = identified.firstStartFitness;
    } else {
      int score = 0;
      pose = registerTrack(*this, target, placed, &score);
    }
    pcl::transformPointCloud(*placed, *placed, pose);
  } else {
    // Nothing to register onto: the track stays where it was, it must not jump to the origin.
    // Not where a prediction would put it: an animal the frame does not show is written where
    // it was last seen rather than at a guess, and as the frame counts as lost the next
    // registration starts from this pose as well (prediction waits for found frames), so the
    // search stays centred on the last sight.
    pose = heldPose(*this);
  }

  std::vector<char> claims = claimFlags(detections, *placed, static_cast<int>(separation));
  // Health counts only the points no earlier track claimed: a track that sits on an animal
  // another track already explains is lost, not a second track of it.
  double claimed = 0.0;
  for (std::size_t i = 0; i < claims.size(); ++i)
    if (claims[i] && !(claimedBefore && (*claimedBefore)[i])) claimed += 1.0;

  poses.push_back(pose);
  if (first) {
    if (claimed > threshold && !refused) confirmed = true;
  } else if (claimed < 0.4 * threshold) {
    lostPoseIndices.push_back(static_cast<int>(poses.size()) - 1);
    ++lostCount;
  } else {
    lostCount = 0;
  }
  // The claim above used the registered pose, also when the heading rule turns it now: that pose
  // is the one that fits the detections best, so it takes the animal's points, while a turned
  // template (head and gaster differ) could leave a few of them to seed a false track or reach
  // into a neighbour. Claiming once also keeps the rule free of a second search.
  if (!first) turnHeadingToTravel();
  ++nextFrame;
  return claims;
}
