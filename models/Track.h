#pragma once

#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "Model.h"

// One animal followed through the video: its model, one pose per frame from its first frame on,
// and its health. A pose maps the model-centred template onto the frame in image pixels.
//
// A track is data: the registration (TrackRegistration.h) reads it and returns what it found,
// and recordRegistration writes that into it. No option of the tracker is kept here.
//
// Frame arguments of the accessors follow one convention: n = f + 1 selects the pose of frame f
// (element n - startFrame - 1 of poses); any negative n selects the latest pose.
class Track {
 public:
  Track(int frameNumber, pcl::PointXYZRGB seed, int identifier);
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;

  // The template's centre: where the registration placed it.
  double getX(int n) const;
  double getY(int n) const;
  // The position written for the animal: its body's centre where one was measured on that
  // frame (bodyCentres), the template's centre otherwise.
  double reportedX(int n) const;
  double reportedY(int n) const;
  double getRotationAngle(int n) const;  // radians, -pi to pi
  // Transforms every point of cloud in place by the selected pose.
  void getTemplatePoints(PointCloudRGB& cloud, int n) const;

  // Whether the track has not been updated yet: its next registration is its birth.
  bool beforeFirstUpdate() const { return startFrame == nextFrame; }

  // Mean displacement per frame (x, y) over the last `steps` frames, from the latest steps + 1
  // poses. False when the track has fewer poses or was lost in any of those frames: a lost
  // track's pose is where it was last seen, not where the animal went.
  bool recentVelocity(int steps, Eigen::Vector2f* velocity) const;

  // Whether the pose at this index of poses was found on its frame; a lost frame's pose is held
  // where the animal was last seen.
  bool foundAt(std::size_t poseIndex) const;

  int id = 0;
  int modelIndex = 0;
  int startFrame = 0;
  int nextFrame = 0;  // the frame its next update is for
  int endFrame = 0;   // set when the track is retired
  pcl::PointXYZRGB seedPoint;
  // The heading (radians) a birth's registration starts from, with the half turn beside it; 0
  // unless the birth was oriented along its animal's detections (settings key birthaxis).
  float seedAngle = 0.0f;
  std::vector<Eigen::Matrix4f, Eigen::aligned_allocator<Eigen::Matrix4f>> poses;
  std::vector<int> lostPoseIndices;  // indices into poses of the poses the track was lost in
  // Per index of poses, where the animal's pixels put its centre (settings key bodycentre); a
  // missing or NaN entry reports the template's centre. Never read by the registration, so the
  // tracks follow the same animals with or without it.
  std::vector<Eigen::Vector2f> bodyCentres;
  int lostCount = 0;                 // frames lost in a row
  bool confirmed = false;            // its birth explained enough detections
  bool isNew = true;                 // its last update was its birth (or it had none yet)
  float fitness = 0.0f;  // the best fitness of the last registration (of both starts at birth)
  double firstStartFitness = 0.0;  // the fitness from the first start of the last registration
  // How often each model was chosen for this track, at birth and at every recheck.
  std::vector<int> kindVotes;
  // How often each model's area was nearest the animal's while it was alone (kinds by area).
  std::vector<int> areaVotes;
  // Per index of poses, the model whose area was nearest the animal's on that frame while it was
  // alone, -1 where none was (or the entry is missing). Never read by the frame cycle: linking
  // tells by it where a track went on to an animal of another kind.
  std::vector<int> areaKinds;

 private:
  // The index of the pose a frame argument selects (clamped to the stored poses; see
  // Track.cpp); poses must not be empty.
  std::size_t poseIndexFor(int n) const;
  // The pose that a frame argument selects.
  const Eigen::Matrix4f& poseFor(int n) const;
  // The body centre measured on the frame a frame argument selects, if any.
  const Eigen::Vector2f* bodyCentreFor(int n) const;
};
