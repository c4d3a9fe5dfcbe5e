#pragma once

#include <Eigen/Core>
#include <vector>

#include "Model.h"
#include "Track.h"

// One track's update on one frame: identify its kind (at birth and at a due recheck), register
// its template onto the detections, claim the detections it explains, judge its health and
// record the outcome. registerTrack reads and returns; recordRegistration writes the track.

// The frame being tracked and the background picture (8-bit BGR, the same size), for reading
// how an animal looks: a pixel counts as the animal's where its grey differs from the
// background's by animalLevel or more.
struct LookPicture {
  const cv::Mat* frame = nullptr;
  const cv::Mat* background = nullptr;
  int animalLevel = 0;
  explicit operator bool() const { return frame && background; }
};

// The parameters of one update, taken from the tracker's options.
struct RegistrationSettings {
  int searchDistance = 20;      // how far a template point pairs with a detection, pixels
  int separation = 4;  // detections this close to a placed template point are claimed, pixels
  int modelDataThreshold = 60;  // percent of the first model's points a birth must explain
  int maxIterations = 150;
  double transformationEpsilon = 0.01;
  int resolution = 1;  // the analysis resolution: the lattice the detections lie on
  // Threads for identification's independent alignments (the result does not depend on it);
  // 0 means one per core.
  int threads = 1;
  // Kinds are told apart by the colours under each placed template and by coverage both ways,
  // at birth as at a recheck (the settings' kindlook).
  bool identifyByLook = false;
  // A birth faces the end its look prefers (the settings' headlook; see HeadTailLook.h).
  bool headByLook = false;
  // When set, the look is read from the frame itself (the settings' lookinside); both must
  // outlive the registration.
  LookPicture picture;
};

// The identity rules as they bear on one track in this frame (see IdentityRules).
struct TrackRules {
  bool predictMotion = false;  // start where the recent motion leads
  bool fixHeadTail = false;    // turn a heading that contradicts steady travel
  // Every this many frames of its life a found track's kind is identified again; the kind kept
  // is the one chosen most often (the choice at birth counts once; a tie keeps the current
  // kind). 0: the kind is chosen once, at birth.
  int recheckFrames = 0;
  // A recheck votes only while no other animal is within reach: the kind of an animal touching
  // another cannot be told from the detections (its template would explain both).
  bool aloneForRecheck = true;
  // When set: the live tracks of each model, this track included once it is live. A model held
  // by another live track cannot be chosen; a birth that finds every fitting model held is
  // refused (it still claims its points, so the same animal does not seed again).
  const std::vector<int>* liveTracksPerModel = nullptr;
};

enum class TrackHealth {
  Confirmed,    // a birth that explains enough detections: the track is kept
  Unconfirmed,  // a birth that does not, or whose kind is held elsewhere: dropped
  Found,        // a live track that explains enough of its animal
  Lost,         // a live track that does not: it holds its pose and counts the frame as lost
};

struct RegistrationResult {
  bool birth = false;  // this was the track's first update
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
  float fitness = 0.0f;
  double firstStartFitness = 0.0;
  int modelIndex = 0;
  bool kindVoted = false;      // a birth or a recheck voted: kindVotes replaces the track's votes
  std::vector<int> kindVotes;
  std::vector<char> claims;  // one flag per detection: within the claim radius of the template
  int explained = 0;         // claimed detections that no earlier track had claimed
  TrackHealth health = TrackHealth::Lost;
  int iterations = 0;  // of the alignment kept; 0 when nothing was registered
  bool converged = false;
};

// Registers the track onto the detections. claimedBefore (one flag per detection) marks what
// earlier tracks claimed of detections this one registers onto as well (animals in contact
// share a blob): those count for the placement but not for the track's health, so two tracks on
// one animal do not both stay found. With fewer than two detections nothing is registered: the
// track holds its pose and claims what there is.
RegistrationResult registerTrack(const Track& track, const PointCloudRGB& detections,
                                 const std::vector<Model>& models,
                                 const RegistrationSettings& settings, const TrackRules& rules,
                                 const std::vector<char>* claimedBefore = nullptr);

// Writes the result into the track (pose, kind, health, fitness) and then applies the head-and-
// tail rule to a live track.
void recordRegistration(Track& track, const RegistrationResult& result, const TrackRules& rules,
                        int resolution);

// Registers and records, and returns the detections the track did not claim, in input order.
PointCloudRGB updatePosition(Track& track, const PointCloudRGB& detections,
                             const std::vector<Model>& models,
                             const RegistrationSettings& settings, const TrackRules& rules = {});

// The pose a track's registration starts from: its seed before its first update, otherwise its
// latest pose (moved along its recent motion with predictMotion).
Eigen::Matrix4f startPose(const Track& track, const TrackRules& rules, double searchDistance);

// One flag per detection: within radius (in x and y) of a point of the placed template. With
// fewer than two detections every one is claimed. resolution: the lattice the detections are
// expected on (detections off it are claimed by a general search, with the same result).
std::vector<char> claimFlags(const PointCloudRGB& detections, const PointCloudRGB& placedTemplate,
                             int radius, int resolution);
// The detections whose flag is clear, in their input order.
PointCloudRGB unclaimed(const PointCloudRGB& detections, const std::vector<char>& claimed);

// The largest distance of a template point from its model's centre, of one model or over all.
float modelReach(const Model& model);
float modelReach(const std::vector<Model>& models);
