#pragma once

#include <QString>
#include <cstdio>
#include <opencv2/core.hpp>
#include <vector>

#include "Model.h"
#include "Track.h"
#include "TrackStitching.h"
#include "DetectionIndex.h"
#include "TrackerOptions.h"

namespace Ui {
class VantrelClass;
}

// The tracking engine: its options, background and mask, the model library, the live and
// retired tracks, the detection cloud of the frame being processed and the intermediate images.
// Built by a front end after a passing input check; owns every track. Reads no widget.
// Thrown out of a cycle when the stop check asks to stop; the cycle is then incomplete and the
// tracker must not be used for more frames.
struct TrackingStopped : std::runtime_error {
  TrackingStopped() : std::runtime_error("stopped on request") {}
};

class ICPTracker {
 public:
  // Threads that the live tracks' updates may use with local search (the results do not depend
  // on it); 0 means automatic (see updateThreads).
  static int trackThreads;
  // The threads for a frame with this many detections: trackThreads when set, else
  // VANTREL_TRACK_THREADS when set, else one per core for a frame with enough work to share.
  static unsigned updateThreads(std::size_t detections);

  // frameRate: frames per second of the video. maskPath: "(none selected)" or a null string
  // when there is no mask. The caller has checked that the images and the model folder open.
  ICPTracker(float frameRate, QString backgroundPath, QString modelPath, QString maskPath,
             const TrackerOptions& options, const OverlayOptions& overlay = OverlayOptions());
  // The window's form of construction: the options are read from the form's controls, and the
  // overlay label is cleared. Defined with the window (app/), which owns the form.
  ICPTracker(float frameRate, QString backgroundPath, QString modelPath, QString maskPath,
             Ui::VantrelClass ui);
  ~ICPTracker();
  ICPTracker(const ICPTracker&) = delete;
  ICPTracker& operator=(const ICPTracker&) = delete;

  // One whole tracking cycle for one frame (8-bit BGR, background's size). frameNumber counts
  // from 1 and becomes the birth frame of tracks created in this cycle.
  void trackFrame(const cv::Mat& frame, int frameNumber);
  // Scans foreground into data_cloud: one point per foreground sample at the analysis resolution.
  void MattoCloudDetections(const cv::Mat& frame);
  // Draws the live tracks over image (the foreground mask as BGR) into visualizationImage (RGBA).
  void drawTrackResult(const cv::Mat& image);

  // Writes the seven KRD files (and the settings that produced them) into
  // projectDirectory + projectName. The set is replaced only when every file was written; on
  // failure nothing of an earlier set is touched and *error (when given) says what failed.
  // extras are more files of the same set (a report, a table), each written by its writer into
  // the temporary path it is given; runNotes are written into settings.ini beside the keys (for
  // example where a run ended early and why).
  struct ResultFile {
    QString name;
    std::function<bool(const QString& temporaryPath, QString* why)> write;
  };
  bool outputKRD(const QString& projectDirectory, const QString& projectName,
                 QString* error = nullptr, const std::vector<ResultFile>& extras = {},
                 const std::vector<std::pair<QString, QString>>& runNotes = {});
  // How the written tracks join into animals under the stitching options (every track keeps its
  // own id when joining is off).
  StitchResult stitchedTracks() const;

  // Writes the interaction report "interaction_report.html" into the working directory, or to
  // reportPath when given. Returns false with *error set when the file could not be written.
  bool outputInteractionsReport(QString* error = nullptr);
  bool outputInteractionsReport(const QString& reportPath, QString* error);
  // The report and interactions.csv (the same rows as a table) into folder, as one set: both
  // replaced or neither. Joined tracks carry their joined id.
  bool outputInteractionFiles(const QString& folder, QString* error = nullptr);
  // Appends the rows of one pair of tracks to the open report.
  void processInteractions(Track* first, Track* second, FILE* report);

  // The options in force. setOptions takes new ones; when the resolution or the colour factor
  // changes, the templates are rebuilt. A rebuild that fails or that would change the model list
  // (a model too small for the new resolution, a folder changed on disk) leaves the tracker as
  // it was and returns false with *why set.
  TrackerOptions options() const;
  bool setOptions(const TrackerOptions& options, QString* why = nullptr);
  OverlayOptions overlayOptions() const;
  void setOverlayOptions(const OverlayOptions& overlay);

  // Model library (tracker methods because they read and write tracker state).
  std::vector<Model> modelFilesToMAT(const QString& folder);
  Model loadModelPoints(Model model);
  std::vector<Model> loadModelClouds(const QString& folder);

  // -- state, in the order the rest of the system knows it --
  std::vector<Model> models;
  int fewestNumofModel = 0;
  int largestNumofModel = 0;
  QString modelPath;
  bool showTrackDistance = true;
  bool showSeparation = true;
  bool showModel = true;
  bool showTrails = true;
  bool showBox = true;
  double colorRegistrationFactor = 1.0;
  std::vector<Track*> tracks;      // live, in order of birth; owned
  std::vector<Track*> deadTracks;  // retired, in order of retirement; owned
  int icpMaxIterations = 0;
  double icpTransformationEpsilon = 0.0;
  double icpEuclideanDistance = 0.0;
  int nextTrackId = 0;
  cv::Mat background;
  cv::Mat differenceImage;
  cv::Mat foreground;
  cv::Mat foregroundScaled;
  cv::Mat visualizationImage;
  cv::Mat mask;
  bool largeModelPoints = false;
  float frameRate = 0.0f;
  PointCloudRGB data_cloud;
  double bgSubThreshold = 0.0;
  int healthyPercentageThreshold = 0;
  int trackDeath = 0;
  int separation = 0;
  int totalDatacloudpts = 0;
  int trackDistance = 0;
  int resolution = 1;

  // The inputs this tracker was built from, written next to the KRD files so that any run can
  // be repeated. videoPath is set by the front end that owns the video.
  QString backgroundPath;
  QString maskPath;
  QString videoPath;

  // Birth attempts of the last cycle, confirmed or not (read-only; for measurements).
  int lastBirthAttempts = 0;
  // Frames the flood guard passed over, and whether the last frame was one of them.
  int floodedFrames = 0;
  // Joins made by the last outputKRD.
  int lastStitchJoins = 0;
  bool lastFrameFlooded = false;

  // Asked between registrations within a cycle; when it returns true the cycle throws
  // TrackingStopped, so a stop request is honoured within a frame, not only between frames.
  void setStopCheck(std::function<bool()> check) { stopCheck_ = std::move(check); }

 private:
  // The overlay switches that have no member of their own above.
  bool displayOverlay_ = true;
  bool showText_ = true;
  bool showSubtraction_ = false;
  int floodShare_ = 50;
  int blur_ = 1;
  int dilate_ = 0;
  cv::Mat blurredBackground_;
  int blurredBackgroundSize_ = 0;
  cv::Mat blurredFrame_;
  StitchOptions stitch_;
  int recheckIdFrames_ = 0;
  bool allowDuplicateTypes_ = true;
  bool shareBlobs_ = false;
  bool reacquireLost_ = false;
  bool birthFromGroups_ = false;
  // Live tracks per model, kept while duplicate types are not allowed.
  std::vector<int> liveTracksPerModel_;
  bool predictMotion_ = false;
  bool fixHeadTail_ = false;
  bool localSearch_ = false;
  // The detections a track's update may gather (local search), and one claim flag per detection
  // of data_cloud for the updates that claim by flag (local search, shared blobs).
  DetectionIndex detectionIndex_;
  std::vector<char> claimed_;
  float localReach_ = 0.0f;  // the largest model's reach, for this frame's local search
  int analysedArea_ = 0;  // pixels inside the mask (the whole frame without one)
  std::function<bool()> stopCheck_;

  bool foregroundFlooded() const;
  void honourStopRequest() const {
    if (stopCheck_ && stopCheck_()) throw TrackingStopped();
  }

  // The size cv::resize derives from the factor 1/n (empty when the image is smaller than n).
  static cv::Size analysisSize(const cv::Size& full, int n);
  // The options that take effect with the next cycle without rebuilding the templates.
  void takeCycleOptions(const TrackerOptions& options);
  void subtractBackground(const cv::Mat& frame);
  void updateLiveTracks();
  // One live track's update in this frame.
  struct TrackUpdate {
    Track* track;
    int searchDistance;
    bool shared;  // onto detections earlier tracks claimed as well (shareBlobs)
  };
  // The live tracks in the order they update, with their search distances.
  std::vector<TrackUpdate> updateOrder() const;
  // One track's update on the whole cloud. Not shared: onto data_cloud, which loses the points
  // the track claims; shared: the claims are flagged in claimed_ (see removeClaimed).
  void updateTrack(Track& track, int searchDistance, bool shared = false);
  // Local search: every update in order, those far enough apart at the same time.
  void updateTracksNear(const std::vector<TrackUpdate>& order);
  void updateTrackNear(const TrackUpdate& update);
  // Starts flagging claims on data_cloud (and indexes it for local search).
  void beginClaims();
  // Removes the flagged detections from data_cloud and starts flagging afresh.
  void removeClaimed();
  // How far from a track's start its local search gathers detections.
  float localSearchReach(int searchDistance) const;
  void seedNewTracksNear(int frameNumber);
  // Keeps in data_cloud only the detections of connected groups large enough to be an animal.
  void keepAnimalSizedGroups();
  // Hands the identity rules to a track before its update.
  void prepareIdentity(Track& track);
  void countLiveTracksPerModel();
  void markTracksAloneForRecheck();
  void seedNewTracks(int frameNumber);
  void retireLostTracks();
};
