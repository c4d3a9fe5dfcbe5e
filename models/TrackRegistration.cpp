#include <pcl/common/transforms.h>
#include <pcl/registration/icp.h>
#include <pcl/registration/transformation_estimation_2D.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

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

// Registers every model at the seed and keeps the lowest integer score; the first model wins a
// tie. A model with no correspondence at all (for example an empty template) has no score and
// is chosen only when no model has one, and then it is the first model.
int identifyModel(Track& track, const Target& target, const std::vector<Model>& models,
                  Registration* chosenRegistration) {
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

  float best = std::numeric_limits<float>::infinity();
  int chosen = 0;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const Alignment* own = &alignments[i * perModel];
    int score = kNoScore;
    const Eigen::Matrix4f pose = settle(track, own[0], perModel == 2 ? &own[1] : nullptr, &score);
    const bool better = score != kNoScore && static_cast<float>(score) < best;
    if (better) {
      best = static_cast<float>(score);
      chosen = static_cast<int>(i);
    }
    if (chosenRegistration && (better || i == 0))
      *chosenRegistration = {pose, track.fitness, track.firstStartFitness};
  }
  return chosen;
}

}  // namespace

Eigen::Matrix4f Track::calcTransformPCLRGB(const PointCloudRGB& target, const PointCloudRGB& source,
                                           int* score) {
  return registerTrack(*this, Target(target), borrowed(source), score);
}

int Track::identify(const PointCloudRGB& detections, const std::vector<Model>& models) {
  return identifyModel(*this, Target(detections), models, nullptr);
}

PointCloudRGB Track::updatePosition(const PointCloudRGB& detections,
                                    const std::vector<Model>& models, int healthyPercentage,
                                    int separationThreshold, int searchDistance, int maxIterations,
                                    double transformationEpsilon, double euclideanDistance) {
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
  if (first) {
    if (models.size() >= 2) {
      modelIndex = identifyModel(*this, target, models, &identified);
      haveIdentified = true;
    } else {
      modelIndex = 0;
    }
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

  PointCloudRGB remaining =
      removeClosestDataCloudPoints(detections, *placed, static_cast<int>(separation));
  const double claimed = static_cast<double>(n - remaining.size());

  poses.push_back(pose);
  if (first) {
    if (claimed > threshold) confirmed = true;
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
  return remaining;
}
