#include "ICPTracker.h"

#include <QColor>
#include <QFile>
#include <QPixmap>
#include <algorithm>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "SettingsKeys.h"
#include "TrackingLog.h"

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

cv::Size ICPTracker::analysisSize(const cv::Size& full, int n) {
  const double factor = 1.0 / std::max(1, n);
  return {cv::saturate_cast<int>(full.width * factor),
          cv::saturate_cast<int>(full.height * factor)};
}

ICPTracker::ICPTracker(float rate, QString backgroundFile, QString modelFolder, QString maskFile,
                       Ui::VantrelClass form)
    : modelPath(std::move(modelFolder)),
      ui(form),
      nextTrackId(0),
      frameRate(rate),
      backgroundPath(std::move(backgroundFile)),
      maskPath(std::move(maskFile)) {
  showTrackDistance = ui.trackDistanceViewCheck->isChecked();
  showSeparation = ui.separationViewCheck->isChecked();
  showModel = ui.modelViewcheckBox->isChecked();
  showTrails = ui.showTrailscheckBox->isChecked();
  showBox = ui.showBoxcheckBox->isChecked();
  resolution = ui.resolutionSpinBox->value();
  bgSubThreshold = static_cast<double>(ui.bgSubThresholdSpinBox->value());
  healthyPercentageThreshold = ui.healthyPercentageThresholdSpinBox->value();
  trackDeath = ui.trackdeathSpinBox->value();
  separation = ui.separationSpinBox->value();
  trackDistance = ui.trackdistanceSpinBox->value();
  icpMaxIterations = ui.ICP_MaxIterspinBox->value();
  icpTransformationEpsilon = ui.ICP_TransEpsilondoubleSpinBox->value();
  icpEuclideanDistance = ui.ICP_EuclideanDistdoubleSpinBox->value();
  colorRegistrationFactor = ui.colorRegSpinBox->value();

  background = cv::imread(localPath(backgroundPath), cv::IMREAD_COLOR);

  QPixmap clearOverlay(background.cols, background.rows);
  clearOverlay.fill(Qt::transparent);
  ui.visualizationLabel->setPixmap(clearOverlay);

  if (background.empty()) {
    // The readiness check keeps this from happening; a tracker without a background cannot
    // run, and the frame tick reports the failure of its first cycle.
    qCWarning(lcTracking) << "Background image could not be read:" << backgroundPath;
  } else {
    differenceImage = background.clone();
    visualizationImage = background.clone();
    cv::cvtColor(differenceImage, foreground, cv::COLOR_BGR2GRAY);
    const int n = std::max(1, resolution);
    if (!analysisSize(foreground.size(), n).empty())
      cv::resize(foreground, foregroundScaled, cv::Size(), 1.0 / n, 1.0 / n, cv::INTER_LINEAR);
  }

  if (!maskPath.isNull() && maskPath != noneSelectedMarker()) {
    const cv::Mat maskColour = cv::imread(localPath(maskPath), cv::IMREAD_COLOR);
    if (maskColour.empty())
      qCWarning(lcTracking) << "Mask image could not be read:" << maskPath;
    else
      cv::cvtColor(maskColour, mask, cv::COLOR_BGR2GRAY);
  }

  models.clear();
  models = loadModelClouds(modelPath);
  qCDebug(lcTracking) << "Number of Models loaded:" << models.size();
}

ICPTracker::~ICPTracker() {
  data_cloud.clear();
  for (Track* track : tracks) delete track;
  for (Track* track : deadTracks) delete track;
  tracks.clear();
  deadTracks.clear();
}

void ICPTracker::trackFrame(const cv::Mat& frame, int frameNumber) {
  subtractBackground(frame);
  MattoCloudDetections(frame);

  updateLiveTracks();
  qCDebug(lcFrame) << " data cloud Pts left over after existing tracks have removed data "
                   << data_cloud.size();

  seedNewTracks(frameNumber);
  qCDebug(lcFrame) << " data_cloud after adding new tracks " << data_cloud.size();

  retireLostTracks();
  data_cloud.clear();

  if (ui.display_pushButton->isChecked()) {
    cv::cvtColor(foreground, differenceImage, cv::COLOR_GRAY2BGR);
    drawTrackResult(differenceImage);
  }
}

void ICPTracker::subtractBackground(const cv::Mat& frame) {
  cv::absdiff(frame, background, differenceImage);
  cv::cvtColor(differenceImage, foreground, cv::COLOR_BGR2GRAY);
  cv::threshold(foreground, foreground, bgSubThreshold, 255, cv::THRESH_BINARY);
  if (!mask.empty()) cv::bitwise_and(foreground, mask, foreground);
}

void ICPTracker::MattoCloudDetections(const cv::Mat& frame) {
  const int n = std::max(1, resolution);
  const double factor = 1.0 / n;

  PointCloudRGB::VectorType points;
  // Last frame's count is a good guess for this one, so the list rarely grows while scanning.
  points.reserve(static_cast<std::size_t>(totalDatacloudpts) + totalDatacloudpts / 4 + 64);

  cv::Mat small;
  cv::Mat hsv;
  if (analysisSize(foreground.size(), n).empty()) {
    foregroundScaled.release();
  } else {
    cv::resize(foreground, foregroundScaled, cv::Size(), factor, factor, cv::INTER_LINEAR);
    cv::resize(frame, small, cv::Size(), factor, factor, cv::INTER_LINEAR);
    cv::cvtColor(small, hsv, cv::COLOR_BGR2HSV);
  }

  const int64 start = cv::getTickCount();
  for (int r = 0; r < foregroundScaled.rows; ++r) {
    const uchar* sample = foregroundScaled.ptr<uchar>(r);
    const cv::Vec3b* colour = small.ptr<cv::Vec3b>(r);
    const cv::Vec3b* hue = hsv.ptr<cv::Vec3b>(r);
    const float y = static_cast<float>(n * r);
    for (int c = 0; c < foregroundScaled.cols; ++c) {
      // Above 2 rather than 255: a sample that bilinear reduction mixed from foreground and
      // background pixels still counts.
      if (sample[c] <= 2) continue;
      pcl::PointXYZRGB point(static_cast<float>(n * c), y,
                             static_cast<float>(hue[c][0] * colorRegistrationFactor), colour[c][2],
                             colour[c][1], colour[c][0]);
      point.a = 0;
      points.push_back(point);
    }
  }

  const std::size_t count = points.size();
  data_cloud.points = std::move(points);
  data_cloud.width = static_cast<std::uint32_t>(count);
  data_cloud.height = 1;
  data_cloud.is_dense = true;
  data_cloud.header = pcl::PCLHeader();
  data_cloud.sensor_origin_ = Eigen::Vector4f::Zero();
  data_cloud.sensor_orientation_ = Eigen::Quaternionf::Identity();

  const double seconds = static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
  totalDatacloudpts = static_cast<int>(count);

  qCDebug(lcFrame) << "Regular Scan time " << seconds << "\n";
  qCDebug(lcFrame) << "!!!!!!!!!ICP update Tracks!!!!!!!!!!!!";
  qCDebug(lcFrame) << "Total data_cloud  pts " << data_cloud.size() << "  totalDatacloudpts "
                   << count;
  qCDebug(lcFrame) << " data_cloud Before track removal " << totalDatacloudpts;
}

void ICPTracker::updateLiveTracks() {
  for (Track* track : tracks) {
    data_cloud = track->updatePosition(data_cloud, models, healthyPercentageThreshold, separation,
                                       trackDistance, icpMaxIterations, icpTransformationEpsilon,
                                       icpEuclideanDistance);
  }
}

void ICPTracker::seedNewTracks(int frameNumber) {
  lastBirthAttempts = 0;
  // The last X points of the leftover cloud never seed: a track must be able to explain more
  // points than the Model-Data Threshold of the smallest model. Without models X stays huge.
  const double reserve = static_cast<double>(fewestNumofModel) * 0.01 *
                         static_cast<double>(healthyPercentageThreshold);
  std::size_t k = 0;
  std::size_t remaining = data_cloud.size();
  while (remaining != 0 && static_cast<double>(k) < static_cast<double>(remaining - 1) - reserve) {
    ++lastBirthAttempts;
    auto track =
        std::make_unique<Track>(frameNumber, data_cloud[k], nextTrackId,
                                static_cast<double>(trackDistance), separation, resolution);
    data_cloud = track->updatePosition(data_cloud, models, healthyPercentageThreshold, separation,
                                       trackDistance, icpMaxIterations, icpTransformationEpsilon,
                                       icpEuclideanDistance);
    // An unconfirmed attempt is dropped, but the points it claimed stay out of data_cloud.
    if (track->confirmed) {
      tracks.push_back(track.get());
      track.release();
      ++nextTrackId;
    }
    ++k;
    remaining = data_cloud.size();
  }
}

void ICPTracker::retireLostTracks() {
  auto live = tracks.begin();
  for (Track* track : tracks) {
    if (track->lostCount > trackDeath) {
      track->endFrame = track->startFrame + static_cast<int>(track->poses.size()) - 1;
      deadTracks.push_back(track);
    } else {
      *live++ = track;
    }
  }
  tracks.erase(live, tracks.end());
}
