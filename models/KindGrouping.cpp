#include "KindGrouping.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <opencv2/imgproc.hpp>

#include "TrackingLog.h"

namespace {

// Members this far from their kind's typical length are left out of its average: a merged pair
// or a cut-off animal that passed as one would blur the model.
constexpr double kTrimShare = 0.2;
constexpr int kMeanIterations = 25;
// Pixels the loader takes as the animal's have an alpha above 200.
constexpr double kFaintAlpha = 200;
// Pixels that were the animal's in fewer samples than this share are left transparent: a
// neighbour that touched or a noise speck, not the animal's outline.
constexpr double kRareShare = 0.2;
constexpr int kHalfSizeStep = 8;

// Features scaled so that a distance of 1 is a clear difference between kinds.
cv::Mat kindFeatures(const std::vector<AnimalSample>& samples, const std::vector<int>& members,
                     const GroupingRule& rule) {
  cv::Mat features(static_cast<int>(members.size()), 4, CV_64F);
  const double lengthUnit = std::log(1 + rule.lengthShare);
  for (std::size_t k = 0; k < members.size(); ++k) {
    const AnimalSample& s = samples[members[k]];
    double* row = features.ptr<double>(static_cast<int>(k));
    row[0] = std::log(std::max(s.length, 1.0)) / lengthUnit;
    for (int c = 0; c < 3; ++c) row[1 + c] = s.lab[c] / rule.colourDistance;
  }
  return features;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Two-means from a split at the median along the direction of largest spread, so the result
// does not depend on a random start.
std::vector<int> twoMeans(const cv::Mat& features) {
  const cv::PCA pca(features, cv::noArray(), cv::PCA::DATA_AS_ROW, 1);
  const cv::Mat projected = pca.project(features);
  std::vector<double> along(projected.begin<double>(), projected.end<double>());
  const double middle = median(along);
  std::vector<int> side(along.size());
  for (std::size_t k = 0; k < along.size(); ++k) side[k] = along[k] > middle ? 1 : 0;
  for (int iteration = 0; iteration < kMeanIterations; ++iteration) {
    cv::Mat centre[2] = {cv::Mat::zeros(1, features.cols, CV_64F),
                         cv::Mat::zeros(1, features.cols, CV_64F)};
    int count[2] = {0, 0};
    for (int k = 0; k < features.rows; ++k) centre[side[k]] += features.row(k), ++count[side[k]];
    if (count[0] == 0 || count[1] == 0) break;
    for (int g = 0; g < 2; ++g) centre[g] /= count[g];
    bool moved = false;
    for (int k = 0; k < features.rows; ++k) {
      const int nearer =
          cv::norm(features.row(k), centre[1]) < cv::norm(features.row(k), centre[0]) ? 1 : 0;
      moved = moved || nearer != side[k];
      side[k] = nearer;
    }
    if (!moved) break;
  }
  return side;
}

// How clearly the two sides of a split stand apart: the distance of their medians along the
// line joining them, in their spread along that line (robust, so a few odd animals do not hide
// two kinds), and that distance in feature units.
struct SplitQuality {
  double distance = 0;
  double separation = 0;
};

SplitQuality judgeSplit(const cv::Mat& features, const std::vector<int>& side) {
  cv::Mat centre[2] = {cv::Mat::zeros(1, features.cols, CV_64F),
                       cv::Mat::zeros(1, features.cols, CV_64F)};
  int count[2] = {0, 0};
  for (int k = 0; k < features.rows; ++k) centre[side[k]] += features.row(k), ++count[side[k]];
  if (count[0] == 0 || count[1] == 0) return {};
  for (int g = 0; g < 2; ++g) centre[g] /= count[g];
  const cv::Mat direction =
      (centre[1] - centre[0]) / std::max(cv::norm(centre[1] - centre[0]), 1e-9);
  std::vector<double> along[2];
  for (int k = 0; k < features.rows; ++k) along[side[k]].push_back(features.row(k).dot(direction));
  double middle[2], spread[2];
  for (int g = 0; g < 2; ++g) {
    middle[g] = median(along[g]);
    std::vector<double> deviation;
    for (double v : along[g]) deviation.push_back(std::abs(v - middle[g]));
    spread[g] = std::max(1.4826 * median(deviation), 0.05);
  }
  SplitQuality quality;
  quality.distance = std::abs(middle[1] - middle[0]);
  quality.separation =
      quality.distance / std::sqrt((spread[0] * spread[0] + spread[1] * spread[1]) / 2);
  return quality;
}

// The two kinds within a group, or nothing when it is one kind.
std::vector<std::vector<int>> splitGroup(const std::vector<AnimalSample>& samples,
                                         const std::vector<int>& group, const GroupingRule& rule,
                                         int fewestMembers) {
  if (static_cast<int>(group.size()) < 2 * fewestMembers) return {};
  const cv::Mat features = kindFeatures(samples, group, rule);
  const std::vector<int> side = twoMeans(features);
  std::vector<std::vector<int>> parts(2);
  for (std::size_t k = 0; k < group.size(); ++k) parts[side[k]].push_back(group[k]);
  if (static_cast<int>(std::min(parts[0].size(), parts[1].size())) < fewestMembers) return {};
  const SplitQuality quality = judgeSplit(features, side);
  qCDebug(lcTracking) << "Kinds: a split of" << group.size() << "animals into" << parts[0].size()
                      << "and" << parts[1].size() << "- distance" << quality.distance
                      << "separation" << quality.separation;
  if (quality.distance < 1 || quality.separation < rule.separation) return {};
  return parts;
}

double medianLength(const std::vector<AnimalSample>& samples, const std::vector<int>& members) {
  std::vector<double> lengths;
  for (int m : members) lengths.push_back(samples[m].length);
  return median(lengths);
}

}  // namespace

std::vector<std::vector<int>> groupKinds(const std::vector<AnimalSample>& samples,
                                         const GroupingRule& rule) {
  std::vector<int> all(samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) all[k] = static_cast<int>(k);
  if (all.empty()) return {};
  const int fewest =
      std::max(rule.fewestMembers, static_cast<int>(std::ceil(rule.fewestShare * samples.size())));
  std::deque<std::vector<int>> open{all};
  std::vector<std::vector<int>> kinds;
  while (!open.empty()) {
    std::vector<int> group = std::move(open.front());
    open.pop_front();
    const int total = static_cast<int>(kinds.size() + open.size()) + 1;
    auto parts = total < rule.mostKinds ? splitGroup(samples, group, rule, fewest)
                                        : std::vector<std::vector<int>>{};
    if (parts.empty()) {
      kinds.push_back(std::move(group));
      continue;
    }
    open.push_back(std::move(parts[0]));
    open.push_back(std::move(parts[1]));
  }
  std::sort(kinds.begin(), kinds.end(), [&](const auto& a, const auto& b) {
    return medianLength(samples, a) > medianLength(samples, b);
  });
  return kinds;
}

namespace {

// The members whose length is near their kind's typical one.
std::vector<int> trimmedMembers(const std::vector<AnimalSample>& samples,
                                const std::vector<int>& members) {
  const double typical = medianLength(samples, members);
  std::vector<int> kept;
  for (int m : members)
    if (std::abs(samples[m].length - typical) <= kTrimShare * typical) kept.push_back(m);
  return kept.empty() ? members : kept;
}

// The smallest image around the canvas centre that holds every pixel with some alpha, with the
// centre at (cols / 2, rows / 2) and half sizes a multiple of 8: the model library samples the
// image every n pixels from its corner and places the samples relative to that centre, which is
// exact at every analysis resolution 1/1, 1/2, 1/4, 1/8 only for such sizes.
cv::Mat cropAroundCentre(const cv::Mat& bgra) {
  cv::Mat alpha;
  cv::extractChannel(bgra, alpha, 3);
  const cv::Rect used = cv::boundingRect(alpha);
  if (used.empty()) return bgra;
  const auto roundUp = [](int half) {
    return (half + kHalfSizeStep - 1) / kHalfSizeStep * kHalfSizeStep;
  };
  const int cx = bgra.cols / 2, cy = bgra.rows / 2, margin = 2;
  const int halfX = roundUp(std::max(cx - used.x, used.x + used.width - 1 - cx) + margin);
  const int halfY = roundUp(std::max(cy - used.y, used.y + used.height - 1 - cy) + margin);
  cv::Mat padded;
  const int pad = 2 * kHalfSizeStep;  // more than margin and rounding can add
  cv::copyMakeBorder(bgra, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  const int px = cx + pad, py = cy + pad;
  return padded(cv::Rect(px - halfX, py - halfY, 2 * halfX + 1, 2 * halfY + 1)).clone();
}

}  // namespace

cv::Mat averageKind(const std::vector<AnimalSample>& samples, const std::vector<int>& members) {
  const std::vector<int> kept = trimmedMembers(samples, members);
  if (kept.empty()) return {};
  const cv::Size canvas = samples[kept.front()].mask.size();
  cv::Mat share = cv::Mat::zeros(canvas, CV_64F);
  cv::Mat colour = cv::Mat::zeros(canvas, CV_64FC3);
  for (int m : kept) {
    cv::Mat weight, sampleColour;
    samples[m].mask.convertTo(weight, CV_64F, 1.0 / 255);
    samples[m].colour.convertTo(sampleColour, CV_64FC3);
    share += weight;
    cv::Mat weight3;
    cv::merge(std::vector<cv::Mat>{weight, weight, weight}, weight3);
    colour += sampleColour.mul(weight3);
  }
  cv::Mat bgra(canvas, CV_8UC4, cv::Scalar::all(0));
  for (int r = 0; r < canvas.height; ++r)
    for (int c = 0; c < canvas.width; ++c) {
      const double total = share.at<double>(r, c);
      if (total <= 0) continue;
      const cv::Vec3d mean = colour.at<cv::Vec3d>(r, c) / total;
      const double often = total / kept.size();
      if (often < kRareShare) continue;
      const double alpha = often >= 0.5 ? 255 : std::round(often * kFaintAlpha);
      bgra.at<cv::Vec4b>(r, c) = {
          cv::saturate_cast<uchar>(mean[0]), cv::saturate_cast<uchar>(mean[1]),
          cv::saturate_cast<uchar>(mean[2]), cv::saturate_cast<uchar>(alpha)};
    }
  return cropAroundCentre(bgra);
}

ModelShape measureModel(const cv::Mat& bgra) {
  ModelShape shape;
  if (bgra.empty() || bgra.type() != CV_8UC4) return shape;
  cv::Mat alpha, bgr;
  cv::extractChannel(bgra, alpha, 3);
  const cv::Mat opaque = alpha > kFaintAlpha;
  const cv::Moments m = cv::moments(opaque, true);
  if (m.m00 <= 0) return shape;
  const double a = m.mu20 / m.m00, b = m.mu11 / m.m00, c = m.mu02 / m.m00;
  shape.length = 4 * std::sqrt((a + c) / 2 + std::sqrt((a - c) * (a - c) / 4 + b * b));
  shape.axis = 0.5 * std::atan2(2 * b, a - c);
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  const cv::Scalar mean = cv::mean(lab, opaque);
  shape.lab = {mean[0], mean[1], mean[2]};
  shape.valid = true;
  return shape;
}
