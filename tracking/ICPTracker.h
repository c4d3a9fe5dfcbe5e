#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <vector>

#include "BlobAccounting.h"
#include "ForegroundDetection.h"
#include "Identification.h"
#include "ModelLibrary.h"
#include "Track.h"
#include "TrackRegistration.h"
#include "TrackerOptions.h"

class DetectionSource;
class IdentityRules;
struct TrackUpdate;

// Thrown out of a cycle when the stop check asks to stop; the cycle is then incomplete and the
// tracker must not be used for more frames.
struct TrackingStopped : std::runtime_error {
  TrackingStopped() : std::runtime_error("stopped on request") {}
};

// The inputs a tracker was built from, written beside its results so that any run can be
// repeated. video is set by the front end that owns the video.
struct TrackerInputPaths {
  QString background;
  QString models;
  QString mask;  // "(none selected)" or a null string when there is none
  QString video;
};

// The tracking engine: its options, the foreground detector (background and mask), the model
// library, the live and retired tracks and the detections of the frame being processed. Built by
// a front end after a passing input check; owns every track. Reads no widget.
//
// One frame (trackFrame): the foreground is detected and sampled into detections; the identity
// rules for the frame are set from the options; every live track registers onto the detections
// it may use, in the order the rules give, and claims what it explains; births are tried on what
// is left; tracks lost for longer than the Lost Track Life retire; the overlay is drawn.
class ICPTracker {
 public:
  // frameRate: frames per second of the video. maskPath: "(none selected)" or a null string
  // when there is no mask. The caller has checked that the images and the model folder open.
  ICPTracker(float frameRate, QString backgroundPath, QString modelPath, QString maskPath,
             const TrackerOptions& options, const OverlayOptions& overlay = OverlayOptions());
  ~ICPTracker();
  ICPTracker(const ICPTracker&) = delete;
  ICPTracker& operator=(const ICPTracker&) = delete;

  // One whole tracking cycle for one frame (8-bit BGR, background's size). frameNumber counts
  // from 1 and becomes the birth frame of tracks created in this cycle. decoderTimeMs is the
  // decoder's presentation time of the frame (negative: none), kept with the key frametimes.
  void trackFrame(const cv::Mat& frame, int frameNumber, double decoderTimeMs = -1);
  // The same with the frame's detection made beforehand by detectFrame(frame) (when it was made
  // with other options than those in force now, the frame is detected again).
  void trackFrame(const cv::Mat& frame, int frameNumber, double decoderTimeMs,
                  FrameDetections detected);
  // The detection of a frame alone: the foreground and its detections, from the frame, the
  // background and the options, never from the tracks. It may run on another thread while
  // trackFrame works on the frame before, one detection at a time and in the order of the
  // frames; setOptions must not be called meanwhile.
  FrameDetections detectFrame(const cv::Mat& frame);
  // Whether detections were made with the options in force.
  bool detectedAsNow(const FrameDetections& detected) const {
    return detected.made && detected.optionsStamp == optionsStamp_;
  }
  // Samples the foreground of the frame just subtracted into the detections: one point per
  // foreground sample at the analysis resolution.
  void MattoCloudDetections(const cv::Mat& frame);
  // Draws the live tracks over image (the foreground mask, grey or BGR) into visualizationImage
  // (RGBA).
  void drawTrackResult(const cv::Mat& image);

  // The options in force. setOptions takes new ones, for the next cycle; when the resolution or
  // the colour factor changes, the templates are rebuilt. A rebuild that fails or that would
  // change the model list (a model too small for the new resolution, a folder changed on disk)
  // leaves the tracker as it was and returns false with *why set.
  const TrackerOptions& options() const { return options_; }
  bool setOptions(const TrackerOptions& options, QString* why = nullptr);
  const OverlayOptions& overlayOptions() const { return overlay_; }
  void setOverlayOptions(const OverlayOptions& overlay) { overlay_ = overlay; }

  // Asked between registrations within a cycle; when it returns true the cycle throws
  // TrackingStopped, so a stop request is honoured within a frame, not only between frames.
  void setStopCheck(std::function<bool()> check) { stopCheck_ = std::move(check); }

  const TrackerInputPaths& inputs() const { return inputs_; }
  void setVideoPath(const QString& path) { inputs_.video = path; }
  float frameRate() const { return frameRate_; }

  const std::vector<Model>& models() const { return library_.models; }
  int fewestModelPoints() const { return library_.fewestPoints; }
  int largestModelPoints() const { return library_.largestPoints; }

  const cv::Mat& background() const { return detector_.background(); }
  const cv::Mat& mask() const { return detector_.mask(); }
  // Of the frame tracked last (while the next frame is detected, the detector holds that one's).
  const cv::Mat& foreground() const { return shownForeground_; }
  const cv::Mat& foregroundScaled() const { return shownForegroundScaled_; }
  // The overlay of the last drawn frame (RGBA); a copy of the background before the first.
  const cv::Mat& visualizationImage() const { return visualizationImage_; }

  // The detections of the cycle in progress (empty between cycles) and how many the last frame
  // had before any track claimed some.
  const PointCloudRGB& detections() const { return data_cloud; }
  int detectionCount() const { return totalDatacloudpts_; }
  // The id the next kept track receives: kept tracks are numbered 0, 1, 2 ... in birth order.
  int nextTrackId() const { return nextTrackId_; }
  // Birth attempts of the last cycle, confirmed or not.
  int lastBirthAttempts() const { return lastBirthAttempts_; }
  // Frames the flood guard passed over, and whether the last frame was one of them.
  int floodedFrames() const { return floodedFrames_; }
  bool lastFrameFlooded() const { return lastFrameFlooded_; }
  // The decoder's presentation time of each tracked frame, indexed by frame number (negative
  // where none was given); empty unless the options keep decoder times.
  const std::vector<double>& decoderFrameTimes() const { return decoderFrameTimes_; }

  // The run's record, owned by the tracker: the live tracks in order of birth and the retired
  // ones in order of retirement. Result writers read both; a track is in exactly one list.
  std::vector<Track*> tracks;
  std::vector<Track*> deadTracks;

 private:
  // Saves and restores the state carried from frame to frame (TrackerCheckpoint.cpp).
  friend struct TrackerStateAccess;

  void honourStopRequest() const {
    if (stopCheck_ && stopCheck_()) throw TrackingStopped();
  }
  // The detection source for the options and the model library in force.
  void rebuildDetectionSource();
  // The registration parameters of the options, with this search distance.
  RegistrationSettings registrationSettings(int searchDistance) const;
  // Every live track's update, in the order of the rules, those whose reaches do not meet at the
  // same time when the detection source allows it.
  void updateLiveTracks(IdentityRules& rules);
  // One track's update: registers it onto the detections the source gives it and claims. With
  // whole animals, only the detections of its blob (none when blob is -1); kAnyBlob without.
  static constexpr int kAnyBlob = -2;
  void updateTrack(const TrackUpdate& update, IdentityRules& rules, int blob = kAnyBlob,
                   int updateIndex = -1);
  // Whole animals, splitblobs: each detection of a blob given four found tracks or more goes to
  // the found track whose template, where its registration starts, lies nearest (in units of the
  // template's half length along it and half width across it).
  void divideCrowdedBlobs(const std::vector<TrackUpdate>& order, const IdentityRules& rules);
  static bool dividesItsBlob(const Track& track);
  // Whole animals: gives each update of the order the blob it registers within (read back by its
  // place in the order).
  void assignBlobs(const std::vector<TrackUpdate>& order, const IdentityRules& rules);
  // Whole animals: a lost track in a blob with other tracks does not age (see the definition).
  void keepMergedTracksAlive(const std::vector<TrackUpdate>& order);
  // Whole animals: of two found tracks on one animal for a few frames, the one with the shorter
  // history retires, without the frames they shared.
  void retireDuplicates(IdentityRules& rules);
  // Kinds by area: the lone animals of this frame vote, and each takes the kind its votes choose.
  void voteKindsByArea(IdentityRules& rules);
  // Whole animals: keeps as birth seeds only the detections of blobs that may bear a track, and
  // with crowdbirths the leftover groups of a whole animal's area in the blobs a second track on
  // one animal retired from; crowdGroup is then set, per detection kept, to its group there (-1
  // in a blob that may bear), and is left empty without the key.
  void keepBirthSeedsOfUnaccountedBlobs(std::vector<int>& crowdGroup);
  // Births on the detections no track claimed.
  void seedNewTracks(int frameNumber, IdentityRules& rules);
  // Tries one birth at the seed; returns whether the new track was kept.
  bool tryBirth(int frameNumber, const pcl::PointXYZRGB& seed, IdentityRules& rules);
  // Starts a birth's registration on the middle of the leftover detections around its seed (in
  // its blob, when blobs are accounted), along their long axis (settings key birthaxis).
  void orientBirth(Track& track, int blob) const;
  // Births this frame may still have: the known number of animals less the tracks found.
  int birthsAllowed() const;
  void retireLostTracks();
  // The frame's detections become the cloud the cycle works on.
  void takeDetections(PointCloudRGB cloud);

  // First: it works while the rest is loaded.
  LookTablesWarmUp lookTables_;
  TrackerOptions options_;
  OverlayOptions overlay_;
  TrackerInputPaths inputs_;
  float frameRate_ = 0.0f;
  ModelLibrary library_;
  ForegroundDetector detector_;
  // The foreground images of the frame tracked last, and which options detections are made with
  // (counted up by setOptions).
  cv::Mat shownForeground_;
  cv::Mat shownForegroundScaled_;
  int optionsStamp_ = 0;
  PointCloudRGB data_cloud;
  std::unique_ptr<DetectionSource> source_;
  BlobAccounting blobs_;
  // The blobs a second track on one animal retired from in this frame (crowdbirths).
  std::vector<int> blobsLeftByDuplicates_;
  // Per detection of the frame: the update (by its place in the order) whose share of a crowded
  // blob it is, or -1 (in no crowded blob); empty without splitblobs.
  std::vector<int> detectionOwner_;
  cv::Mat visualizationImage_;
  // The frame being tracked, for the look of kinds (lookinside); set only within trackFrame.
  const cv::Mat* frame_ = nullptr;
  int totalDatacloudpts_ = 0;
  int nextTrackId_ = 0;
  int lastBirthAttempts_ = 0;
  int floodedFrames_ = 0;
  std::vector<double> decoderFrameTimes_;
  bool lastFrameFlooded_ = false;
  std::function<bool()> stopCheck_;
};
