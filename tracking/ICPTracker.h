#pragma once

#include <cstdio>
#include <vector>

#include <QString>
#include <opencv2/core.hpp>

#include "Model.h"
#include "Track.h"
#include "ui_Vantrel.h"

// The tracking engine: parameters copied from the form, background and mask, the model library,
// the live and retired tracks, the detection cloud of the frame being processed and the
// intermediate images. Built by the window after a passing readiness check; owns every track.
class ICPTracker {
 public:
  // frameRate: frames per second of the video. maskPath: "(none selected)" or a null string
  // when there is no mask. The caller has checked that the images and the model folder open.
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
  bool outputKRD(const QString& projectDirectory, const QString& projectName,
                 QString* error = nullptr);
  // Writes the interaction report "interaction_report.html" into the working directory, or to
  // reportPath when given. Returns false with *error set when the file could not be written.
  bool outputInteractionsReport(QString* error = nullptr);
  bool outputInteractionsReport(const QString& reportPath, QString* error);
  // Appends the rows of one pair of tracks to the open report.
  void processInteractions(Track* first, Track* second, FILE* report);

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
  Ui::VantrelClass ui;  // copy of the form record: pointers to the window's widgets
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

 private:
  // The size cv::resize derives from the factor 1/n (empty when the image is smaller than n).
  static cv::Size analysisSize(const cv::Size& full, int n);
  void subtractBackground(const cv::Mat& frame);
  void updateLiveTracks();
  void seedNewTracks(int frameNumber);
  void retireLostTracks();
};
