#pragma once

#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "Model.h"

class DetectionIndex;

// One animal followed through the video: its model, one pose per frame from its first frame on,
// and its health. A pose maps the model-centred template onto the frame in image pixels.
//
// Frame arguments of the accessors follow one convention: n = f + 1 selects the pose of frame f
// (element n - startFrame - 1 of poses); any negative n selects the latest pose.
class Track {
 public:
  Track(int frameNumber, pcl::PointXYZRGB seed, int identifier, double trackDistance,
        int separation, int resolution);
  ~Track();
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;

  // Registers the track's model onto the detections, appends one pose, judges the track's health
  // and returns the detections the track did not claim, in their input order.
  PointCloudRGB updatePosition(const PointCloudRGB& detections, const std::vector<Model>& models,
                               int healthyPercentage, int separation, int trackDistance,
                               int maxIterations, double transformationEpsilon,
                               double euclideanDistance);

  // The same update onto detections that other tracks register onto as well (animals in contact
  // share one blob, and each track keeps its own placement on it): the points this track claims
  // are marked in claimedByAny (one flag per detection) instead of being removed. Its health
  // counts only the points no earlier track claimed, so two tracks on one animal do not both
  // stay healthy: the later one is lost, keeps its own placement and retires unless its animal
  // comes apart again.
  void updatePositionShared(const PointCloudRGB& detections, std::vector<char>& claimedByAny,
                            const std::vector<Model>& models, int healthyPercentage,
                            int separation, int trackDistance, int maxIterations,
                            double transformationEpsilon, double euclideanDistance);

  // The same update on the detections the track can reach (local search): those of the frame's
  // index within reach of where its registration starts, leaving out the ones flagged in claimed
  // (one flag per detection of the frame) unless shared. Sets the flags of the detections this
  // track claims. With shared, health counts as in updatePositionShared. The registration sees
  // fewer detections than on the whole frame, so a tie between equally near detections may go
  // to another one than the whole frame's search would choose.
  void updatePositionNear(const DetectionIndex& index, std::vector<char>& claimed, bool shared,
                          float reach, const std::vector<Model>& models, int healthyPercentage,
                          int separation, int trackDistance, int maxIterations,
                          double transformationEpsilon, double euclideanDistance);

  // ICP of source (template, model coordinates) onto target (detections). Writes fitness and
  // firstStartFitness; writes *score (fitness truncated toward zero) only for a new track.
  Eigen::Matrix4f calcTransformPCLRGB(const PointCloudRGB& target, const PointCloudRGB& source,
                                      int* score);

  // Index of the model that fits the detections at the seed best (first one wins ties).
  int identify(const PointCloudRGB& detections, const std::vector<Model>& models);

  // The detections farther than radius (in x and y) from every point of the placed template.
  PointCloudRGB removeClosestDataCloudPoints(const PointCloudRGB& detections,
                                             const PointCloudRGB& placedTemplate,
                                             int radius) const;

  // One flag per detection: within radius (in x and y) of a point of the placed template. With
  // fewer than two detections every one is claimed.
  std::vector<char> claimFlags(const PointCloudRGB& detections, const PointCloudRGB& placedTemplate,
                               int radius) const;
  // The detections whose flag is clear, in their input order.
  static PointCloudRGB unclaimed(const PointCloudRGB& detections, const std::vector<char>& claimed);

  double getX(int n) const;
  double getY(int n) const;
  double getRotationAngle(int n) const;  // radians, -pi to pi
  // Transforms every point of cloud in place by the selected pose.
  void getTemplatePoints(PointCloudRGB& cloud, int n) const;

  // Mean displacement per frame (x, y) over the last `steps` frames, from the latest steps + 1
  // poses. False when the track has fewer poses or was lost in any of those frames: a lost
  // track's pose is where it was last seen, not where the animal went.
  bool recentVelocity(int steps, Eigen::Vector2f* velocity) const;
  // The pose a live track's registration starts from: the latest pose, or with predictMotion
  // that pose moved along the track's recent motion (see TrackMotion.cpp).
  Eigen::Matrix4f registrationStart() const;
  // Where the next registration starts in the image: the seed before the track's first update,
  // otherwise the translation of registrationStart().
  Eigen::Vector2f searchCentre() const;
  // With fixHeadTail: turns the latest pose by half a turn about the model centre when the
  // track moves steadily and that pose heads against its direction of travel. Returns whether
  // it turned.
  bool turnHeadingToTravel();

  bool isNew = true;
  int icpMaxIterations = 0;
  double icpTransformationEpsilon = 0.0;
  double icpEuclideanDistance = 0.0;
  int startFrame = 0;
  int nextFrame = 0;
  int endFrame = 0;
  int id = 0;
  int modelIndex = 0;
  double trackDistance = 0.0;
  double separation = 0.0;
  float fitness = 0.0f;  // the best fitness of the last registration (of both starts for a new track)
  pcl::PointXYZRGB seedPoint;
  std::vector<int> lostPoseIndices;  // indices into poses of the poses the track was lost in
  int lostCount = 0;
  bool confirmed = false;
  std::vector<Eigen::Matrix4f, Eigen::aligned_allocator<Eigen::Matrix4f>> poses;
  double firstStartFitness = 0.0;  // the fitness from the first start of the last registration
  int resolution = 1;
  // Identity rules, set by the tracker before each update (see TrackerOptions).
  bool predictMotion = false;
  bool fixHeadTail = false;

  // Identity rules, set by the tracker before each update.
  // Every this many frames of its life a track that was found in the previous frame has its kind
  // identified again; the kind it keeps is the one chosen most often so far (the choice at birth
  // counts once; a tie keeps the current kind). 0: the kind is chosen once, at birth.
  int recheckFrames = 0;
  // A recheck votes only while no other animal is within reach: the kind of an animal touching
  // another cannot be told from the detections (its template would explain both).
  bool aloneForRecheck = true;
  // When set: the number of live tracks of each model, this track included once it is live. A
  // model held by another live track cannot be chosen; a new track that finds every fitting model
  // held is refused (it still claims its points, so the same animal does not seed again).
  const std::vector<int>* liveTracksPerModel = nullptr;
  // How often each model was chosen for this track, at birth and at every recheck.
  std::vector<int> kindVotes;

  // The largest distance of a template point from its model's centre, over all models.
  static float modelReach(const std::vector<Model>& models);

  // Threads that identification may use for its independent registrations (the results do not
  // depend on it); 0 means one per processor core. One by default: a registration at the usual
  // analysis resolutions takes less time than waking a thread on a busy machine.
  static int registrationThreads;

 private:
  // Registers, appends one pose, judges health and returns this track's claim flags.
  std::vector<char> registerAndClaim(const PointCloudRGB& detections,
                                     const std::vector<Model>& models, int healthyPercentage,
                                     int separation, int trackDistance, int maxIterations,
                                     double transformationEpsilon, double euclideanDistance,
                                     const std::vector<char>* claimedBefore = nullptr);
  // The pose that a frame argument selects (clamped to the stored poses; see Track.cpp).
  const Eigen::Matrix4f& poseFor(int n) const;
};
