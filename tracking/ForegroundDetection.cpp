#include "ForegroundDetection.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "LightLevel.h"
#include "SettingsKeys.h"
#include "TrackingLog.h"

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Above this rather than 255: a sample that bilinear reduction mixed from foreground and
// background pixels still counts.
constexpr uchar kSampleLevel = 2;

// A change of light smaller than this moves no background pixel by half a grey level.
constexpr double kUnchangedGain = 0.002;

}  // namespace

cv::Size analysisSize(const cv::Size& full, int n) {
  const double factor = 1.0 / std::max(1, n);
  return {cv::saturate_cast<int>(full.width * factor),
          cv::saturate_cast<int>(full.height * factor)};
}

ForegroundDetector::ForegroundDetector(const QString& backgroundPath, const QString& maskPath,
                                       int resolution) {
  background_ = cv::imread(localPath(backgroundPath), cv::IMREAD_COLOR);
  if (background_.empty()) {
    qCWarning(lcTracking) << "Background image could not be read:" << backgroundPath;
  } else {
    differenceImage_ = background_.clone();
    cv::cvtColor(differenceImage_, foreground_, cv::COLOR_BGR2GRAY);
    const int n = std::max(1, resolution);
    if (!analysisSize(foreground_.size(), n).empty())
      cv::resize(foreground_, foregroundScaled_, cv::Size(), 1.0 / n, 1.0 / n, cv::INTER_LINEAR);
  }

  if (!maskPath.isNull() && maskPath != noneSelectedMarker()) {
    const cv::Mat maskColour = cv::imread(localPath(maskPath), cv::IMREAD_COLOR);
    if (maskColour.empty())
      qCWarning(lcTracking) << "Mask image could not be read:" << maskPath;
    else
      cv::cvtColor(maskColour, mask_, cv::COLOR_BGR2GRAY);
  }

  if (!mask_.empty() && mask_.size() == background_.size())
    analysedArea_ = cv::countNonZero(mask_);
  else
    analysedArea_ = background_.rows * background_.cols;
}

void ForegroundDetector::reallocateForResolution(int resolution) {
  const int n = std::max(1, resolution);
  foregroundScaled_.create(background_.rows / n, background_.cols / n, CV_8UC3);
}

void ForegroundDetector::subtract(const cv::Mat& frame, const TrackerOptions& options) {
  const int blur = options.blur;
  if (blur > 1) {
    // The background is blurred once per blur size, the frame every time.
    if (blurredBackgroundSize_ != blur) {
      cv::blur(background_, blurredBackground_, cv::Size(blur, blur));
      blurredBackgroundSize_ = blur;
    }
    cv::blur(frame, blurredFrame_, cv::Size(blur, blur));
    cv::absdiff(blurredFrame_, comparedBackground(frame, blurredBackground_, options),
                differenceImage_);
  } else {
    cv::absdiff(frame, comparedBackground(frame, background_, options), differenceImage_);
  }
  cv::cvtColor(differenceImage_, foreground_, cv::COLOR_BGR2GRAY);
  cv::threshold(foreground_, foreground_, static_cast<double>(options.backgroundThreshold), 255,
                cv::THRESH_BINARY);
  if (options.dilate > 0) {
    const int size = 2 * options.dilate + 1;
    cv::dilate(foreground_, foreground_,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size)));
  }
  if (!mask_.empty()) cv::bitwise_and(foreground_, mask_, foreground_);
}

const cv::Mat& ForegroundDetector::comparedBackground(const cv::Mat& frame,
                                                     const cv::Mat& background,
                                                     const TrackerOptions& options) {
  if (!options.followLighting) return background;
  const double gain = lightGain(frame, background_, mask_);
  if (!followableGain(gain) || std::abs(gain - 1.0) < kUnchangedGain) return background;
  scaleBackground(background, gain, litBackground_);
  return litBackground_;
}

bool ForegroundDetector::flooded(int floodShare) const {
  if (floodShare >= 100 || analysedArea_ <= 0 || foreground_.empty()) return false;
  const double covered = cv::countNonZero(foreground_);
  return covered * 100.0 > static_cast<double>(floodShare) * analysedArea_;
}

PointCloudRGB ForegroundDetector::detections(const cv::Mat& frame, const TrackerOptions& options,
                                             std::size_t sizeHint) {
  const int n = std::max(1, options.resolution);
  const double factor = 1.0 / n;
  PointCloudRGB::VectorType points;
  points.reserve(sizeHint + sizeHint / 4 + 64);

  if (analysisSize(foreground_.size(), n).empty()) {
    foregroundScaled_.release();
  } else {
    cv::resize(foreground_, foregroundScaled_, cv::Size(), factor, factor, cv::INTER_LINEAR);
    cv::resize(frame, small_, cv::Size(), factor, factor, cv::INTER_LINEAR);
    cv::cvtColor(small_, hsv_, cv::COLOR_BGR2HSV);
  }

  for (int r = 0; r < foregroundScaled_.rows; ++r) {
    const uchar* sample = foregroundScaled_.ptr<uchar>(r);
    const cv::Vec3b* colour = small_.ptr<cv::Vec3b>(r);
    const cv::Vec3b* hue = hsv_.ptr<cv::Vec3b>(r);
    const float y = static_cast<float>(n * r);
    for (int c = 0; c < foregroundScaled_.cols; ++c) {
      if (sample[c] <= kSampleLevel) continue;
      pcl::PointXYZRGB point(static_cast<float>(n * c), y,
                             static_cast<float>(hue[c][0] * options.colorFactor), colour[c][2],
                             colour[c][1], colour[c][0]);
      point.a = 0;
      points.push_back(point);
    }
  }

  PointCloudRGB cloud;
  const std::size_t count = points.size();
  cloud.points = std::move(points);
  cloud.width = static_cast<std::uint32_t>(count);
  cloud.height = 1;
  cloud.is_dense = true;
  return cloud;
}
