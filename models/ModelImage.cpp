/*
 * Reads model images into 8-bit BGRA and lists the PNG files of a folder. A read decodes the file,
 * converts depth and channels, then requires at least one opaque pixel. When a step fails, the
 * result is an empty image and the reason goes through the optional why pointer, which success
 * leaves untouched.
 */
#include "ModelImage.h"

#include <QDir>
#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

void setReason(QString* why, const QString& reason) {
  if (why) *why = reason;
}

cv::Mat toEightBit(const cv::Mat& image) {
  if (image.depth() == CV_8U) return image;
  cv::Mat eight;
  // 16-bit PNGs hold 0..65535; other depths are taken as 0..1 floats or plain 8-bit ranges.
  const double scale = image.depth() == CV_16U                                ? 1.0 / 257.0
                       : (image.depth() == CV_32F || image.depth() == CV_64F) ? 255.0
                                                                              : 1.0;
  // convertTo rounds and saturates: 16-bit 65535 / 257 gives 255, and a float of 1.2 becomes 306,
  // clipped to 255.
  image.convertTo(eight, CV_8U, scale);
  return eight;
}

}  // namespace

cv::Mat toModelBGRA(const cv::Mat& image, QString* why) {
  if (image.empty()) {
    setReason(why, QStringLiteral("the file cannot be read as an image"));
    return cv::Mat();
  }
  const cv::Mat eight = toEightBit(image);
  switch (eight.channels()) {
    case 4:
      // An image already 8-bit with four channels comes back sharing the caller's pixels, not as a
      // copy.
      return eight;
    case 2: {
      cv::Mat grey, alpha, bgra;
      cv::extractChannel(eight, grey, 0);
      cv::extractChannel(eight, alpha, 1);
      cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
      // GRAY2BGRA fills alpha with 255, so the real alpha must go in afterwards.
      cv::insertChannel(alpha, bgra, 3);
      return bgra;
    }
    default:
      setReason(why, QStringLiteral("the image has no alpha channel (the animal must be cut out "
                                    "on a transparent background)"));
      return cv::Mat();
  }
}

bool hasOpaquePixels(const cv::Mat& bgra) {
  if (bgra.empty() || bgra.type() != CV_8UC4) return false;
  cv::Mat alpha;
  cv::extractChannel(bgra, alpha, 3);
  double maxAlpha = 0.0;
  cv::minMaxLoc(alpha, nullptr, &maxAlpha);
  // Strict: a highest alpha of 200 fails, 201 passes.
  return maxAlpha > 200.0;
}

cv::Mat readModelImage(const QString& path, QString* why) {
  cv::Mat image;
  try {
    // IMREAD_UNCHANGED keeps the alpha channel and the bit depth, which the default mode would
    // drop.
    image = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_UNCHANGED);
  } catch (const std::exception& e) {
    // A header that claims an absurd size makes the decoder throw rather than fail.
    setReason(why, QStringLiteral("the image cannot be decoded: %1").arg(e.what()));
    return cv::Mat();
  }
  cv::Mat bgra = toModelBGRA(image, why);
  if (bgra.empty()) return bgra;
  if (!hasOpaquePixels(bgra)) {
    setReason(why, QStringLiteral("no pixel of the image is opaque (alpha above 200)"));
    return cv::Mat();
  }
  return bgra;
}

QStringList listModelImages(const QString& folder) {
  // QDir takes an empty path as the current directory, whose images would otherwise be listed.
  if (folder.isEmpty()) return {};
  return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files | QDir::Readable,
                                QDir::Name | QDir::IgnoreCase);
}
