#pragma once

#include <Eigen/Core>
#include <map>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "Model.h"
#include "Track.h"

// Whole animals as the unit of a frame's bookkeeping. The detections are split into blobs
// (8-connected groups on the lattice of the analysis resolution); every live track is given at
// most one blob by a minimum-cost assignment over the whole frame, and registers within it; a
// blob holds as many tracks as its area holds animals, more only at a price. A blob bears a new
// track only while the tracks given to it leave more than 0.6 of an animal of its area
// unaccounted for, so the fringe a placed template leaves never seeds a second track of its animal.
//
// The area of one animal is learnt as the frame goes: the blob area per template point of
// blobs that hold exactly one found track (the foreground is dilated and blurred, the templates
// are not).
class BlobAccounting {
 public:
  // Where a live track's update starts and how far it may reach.
  struct TrackStart {
    const Track* track;
    Eigen::Vector2f centre;
    float reach;
  };

  // Labels this frame's detections (which must stay unchanged until assign has run).
  void label(const PointCloudRGB& detections, const cv::Size& frameSize, int resolution);
  // Gives each start a blob (or none: -1) and records what each blob holds; a track's share of
  // a blob is its model's area.
  void assign(const std::vector<TrackStart>& starts, const std::vector<Model>& models);
  // The blob of the start at this place of the list given to assign, or -1.
  int assignedBlob(std::size_t start) const { return assigned_[start]; }
  // The blob of a detection of the labelled frame, by index, or of any point in the frame.
  int blobOf(int detection) const { return detectionBlob_[static_cast<std::size_t>(detection)]; }
  int blobAt(const pcl::PointXYZRGB& point) const;
  // How many tracks the last assign gave this blob.
  int tracksIn(int blob) const {
    return blob < 0 ? 0 : static_cast<int>(given_[static_cast<std::size_t>(blob)].size());
  }

  // After the updates: learns the area of one animal from the blobs holding one found track.
  void learnAnimalArea(const std::vector<Model>& models);
  // Whether a track of the smallest model could still be born in this blob, and books one that
  // was (of this model).
  bool mayBear(int blob) const;
  void bookBirth(int blob, const Model& model);
  // The blob area of one animal of the smallest model, as learnt so far.
  double smallestAnimalArea() const { return smallestModelPoints_ * areaPerPoint_; }

  // Two live tracks that sit on one animal (by id, the lower first), for how many frames in a
  // row, and the id of the one whose template lies inside the other's outline (-1 when neither
  // is the smaller one inside: a stack of alike templates).
  struct Duplicate {
    std::pair<int, int> ids;
    int frames = 0;
    int inner = -1;
    int blob = -1;  // the blob they share
  };
  // Pairs of found tracks in one blob that sit on one animal: closer than half the smaller
  // model's reach in a blob that holds more tracks than animals, or, with `nested`, in any blob
  // with most of one template inside the other's outline (a small template laid on part of a
  // large animal, beside the large template that covers all of it: the blob's capacity counts
  // a large animal as two of the mean size). Returns the pairs that have done so for `frames`
  // frames in a row; a pair apart in this frame starts again from zero.
  std::vector<Duplicate> duplicates(const std::vector<Model>& models, int frames,
                                    bool nested = false);

  int blobCount() const { return static_cast<int>(area_.size()); }

  // After learnAnimalArea: the found tracks alone in a blob that holds one animal, each with the
  // blob's area in template points (none before the area per point is learnt).
  struct LoneAnimal {
    const Track* track;
    double points;
  };
  std::vector<LoneAnimal> loneAnimals() const;

 private:
  // Saves and restores what the accounting learns across frames (TrackerCheckpoint.cpp).
  friend struct TrackerStateAccess;

  // Template points of a model, in blob area (detections).
  double animalArea(const Model& model) const;
  float distanceToBlob(const Eigen::Vector2f& centre, int blob) const;
  // Of two found tracks `apart` from each other, the id of the one of the smaller model whose
  // template lies mostly inside the other's outline, or -1; reachA and reachB are their models'
  // reaches.
  int innerOfNestedPair(const Track& a, const Track& b, const std::vector<Model>& models,
                        double apart, float reachA, float reachB) const;
  // The share of the inner template's points, placed at its track's latest pose, inside the
  // outline of the outer template at its own.
  double shareInsideOutline(const Track& inner, const Model& innerModel, const Track& outer,
                            const Model& outerModel) const;
  // The lattice cell of a point, clamped into the lattice.
  cv::Point cellOf(const pcl::PointXYZRGB& point) const;

  const PointCloudRGB* detections_ = nullptr;
  int resolution_ = 1;
  cv::Mat labels_;                        // per lattice cell: blob + 1, 0 for none
  std::vector<cv::Point> labelledCells_;  // per detection: its cell in labels_
  std::vector<int> detectionBlob_;        // per detection
  std::vector<std::vector<int>> members_; // per blob: its detections
  std::vector<int> area_;                 // per blob: detections
  std::vector<cv::Rect2f> box_;           // per blob, in pixels
  std::vector<double> accounted_;         // per blob: area of the tracks it holds
  std::vector<std::vector<const Track*>> given_;  // per blob: the tracks given to it
  std::vector<int> capacity_;             // per blob: animals its area holds (0: no contender)
  std::vector<int> assigned_;             // per start of the last assign
  double areaPerPoint_ = 1.0;             // learnt: blob area per template point
  bool areaLearnt_ = false;
  double smallestModelPoints_ = 0.0;
  std::map<std::pair<int, int>, int> overlapFrames_;  // pairs of ids on one animal
};
