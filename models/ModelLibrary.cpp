// The model library: model images of one folder turned into template clouds at the analysis
// resolution, with the point-count statistics that the birth rule needs.

#include <QDir>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "ModelLibrary.h"
#include "ModelImage.h"
#include "TrackingLog.h"

namespace {

// Pixels with alpha above this are part of the animal; 200 itself is background.
constexpr int kOpaqueAlpha = 200;

// The size cv::resize derives from the factor 1/n (empty when the image is smaller than n).
cv::Size reducedSize(const cv::Size& full, int n) {
  const double factor = 1.0 / std::max(1, n);
  return {cv::saturate_cast<int>(full.width * factor), cv::saturate_cast<int>(full.height * factor)};
}

}  // namespace

std::vector<Model> readModelFiles(const QString& folder) {
  std::vector<Model> listed;
  // An empty path would list the working directory.
  if (folder.isEmpty()) return listed;

  const QStringList entries = listModelImages(folder);
  listed.reserve(static_cast<std::size_t>(entries.size()));
  for (const QString& entry : entries) {
    Model model;
    model.name = entry;
    model.path = folder + QLatin1Char('/') + entry;
    // Kept as 8-bit BGRA, the one form the rest of the engine reads; an image that cannot give a
    // template is left out here, so no track is ever handed a blank one.
    QString reason;
    model.image = readModelImage(model.path, &reason);
    if (model.image.empty()) {
      qCWarning(lcTracking) << "Model image left out:" << model.path << "-" << reason;
      continue;
    }
    listed.push_back(std::move(model));
  }
  return listed;
}

Model buildTemplate(Model model, int resolution, double colorFactor) {
  const int res = std::max(1, resolution);
  PointCloudRGB cloud;
  int minX = INT_MAX;
  int minY = INT_MAX;
  int maxX = 0;
  int maxY = 0;

  const cv::Mat bgra = toModelBGRA(model.image);
  if (!bgra.empty() && !reducedSize(bgra.size(), res).empty()) {
    const double factor = 1.0 / res;
    cv::Mat scaled;
    cv::resize(bgra, scaled, cv::Size(), factor, factor, cv::INTER_NEAREST);
    cv::Mat bgr;
    cv::Mat hsv;
    cv::cvtColor(scaled, bgr, cv::COLOR_BGRA2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);

    const int offsetX = -((scaled.cols * res) / 2);
    const int offsetY = -((scaled.rows * res) / 2);
    for (int r = 0; r < scaled.rows; ++r) {
      const cv::Vec4b* pixel = scaled.ptr<cv::Vec4b>(r);
      const cv::Vec3b* hue = hsv.ptr<cv::Vec3b>(r);
      const int y = r * res + offsetY;
      for (int c = 0; c < scaled.cols; ++c) {
        if (pixel[c][3] <= kOpaqueAlpha) continue;
        const int x = c * res + offsetX;
        pcl::PointXYZRGB point(static_cast<float>(x), static_cast<float>(y),
                               static_cast<float>(hue[c][0] * colorFactor), pixel[c][2],
                               pixel[c][1], pixel[c][0]);
        point.a = 0;
        cloud.push_back(point);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }

  const int count = static_cast<int>(cloud.size());
  if (count == 0) {
    // Without opaque pixels there is no template; such a model is kept out of the library, so
    // it must not lower the statistics of the models that are kept.
    model.width = model.height = model.maxDimension = 0;
  } else {
    // The model is as wide as twice its farthest opaque column from the centre.
    const int halfX = std::abs(minX) > maxX ? minX : maxX;
    const int halfY = std::abs(minY) > maxY ? minY : maxY;
    model.width = std::abs(2 * halfX);
    model.height = std::abs(2 * halfY);
    model.maxDimension = std::max(model.width, model.height);
  }

  model.cloud = std::move(cloud);
  return model;
}

ModelLibrary loadModelLibrary(const QString& folder, int resolution, double colorFactor) {
  ModelLibrary library;
  std::vector<Model> listed = readModelFiles(folder);
  library.models.reserve(listed.size());
  for (Model& model : listed) {
    Model built = buildTemplate(std::move(model), resolution, colorFactor);
    // A track must never be given a blank template.
    if (built.cloud.empty()) {
      qCWarning(lcTracking).noquote()
          << "Model image left out:" << built.path << "- it gives no template point at analysis"
          << QStringLiteral("resolution 1/%1 (%2 x %3 pixels; only pixels with alpha above %4 count)")
                 .arg(std::max(1, resolution))
                 .arg(built.image.cols)
                 .arg(built.image.rows)
                 .arg(kOpaqueAlpha);
      continue;
    }
    const int count = static_cast<int>(built.cloud.size());
    library.fewestPoints = std::min(library.fewestPoints, count);
    library.largestPoints = std::max(library.largestPoints, count);
    library.models.push_back(std::move(built));
  }
  qCDebug(lcTracking) << "Number of Models loaded:" << library.models.size();
  return library;
}

bool sameModelNames(const std::vector<Model>& a, const std::vector<Model>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Model& x, const Model& y) { return x.name == y.name; });
}
