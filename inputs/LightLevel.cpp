/*
 * Estimates how much brighter or darker a frame is than the background and scales the background
 * to match. followedGain chains the steps: lightGain measures, followableGain rejects extreme
 * values, and tiny changes become exactly 1. The caller then passes the result to scaleBackground.
 */
#include "LightLevel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kWantedSamples = 4096;
constexpr int kLeastSamples = 50;
constexpr double kDarkestFloor = 16.0;
constexpr double kLargestChange = 2.0;
// A change of light smaller than this moves no background pixel by half a grey level.
constexpr double kUnchangedGain = 0.002;

double greyOf(const cv::Vec3b& bgr) { return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]; }

}  // namespace

double lightGain(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask) {
  if (frame.empty() || frame.size() != background.size() || frame.type() != CV_8UC3 ||
      background.type() != CV_8UC3)
    return 1.0;
  // A mask of another size or type is ignored, and the whole frame is sampled.
  const bool masked = !mask.empty() && mask.size() == frame.size() && mask.type() == CV_8UC1;
  // A regular grid of about kWantedSamples pixels: enough for a median to a fraction of a
  // percent, at a cost independent of the frame's size.
  const double area = static_cast<double>(frame.rows) * frame.cols;
  // For 1920 x 1080 the root of 2073600 / 4096 is 22.5, so step is 22 and the grid has 49 x 87 =
  // 4263 points.
  const int step = std::max(1, static_cast<int>(std::sqrt(area / kWantedSamples)));
  std::vector<float> ratios;
  ratios.reserve(static_cast<std::size_t>(area / (static_cast<double>(step) * step)) + 1);
  for (int r = step / 2; r < frame.rows; r += step) {
    const cv::Vec3b* seen = frame.ptr<cv::Vec3b>(r);
    const cv::Vec3b* empty = background.ptr<cv::Vec3b>(r);
    const uchar* inside = masked ? mask.ptr<uchar>(r) : nullptr;
    for (int c = step / 2; c < frame.cols; c += step) {
      if (inside && !inside[c]) continue;
      const double floor = greyOf(empty[c]);
      if (floor < kDarkestFloor) continue;
      ratios.push_back(static_cast<float>(greyOf(seen[c]) / floor));
    }
  }
  if (static_cast<int>(ratios.size()) < kLeastSamples) return 1.0;
  const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
  // Only the middle element needs its sorted place. For an even count this is the upper of the two
  // middle ratios.
  std::nth_element(ratios.begin(), middle, ratios.end());
  return *middle;
}

bool followableGain(double gain) {
  return std::isfinite(gain) && gain >= 1.0 / kLargestChange && gain <= kLargestChange;
}

double followedGain(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask) {
  const double gain = lightGain(frame, background, mask);
  // A gain of 1.001 gives 1, while 0.99 is returned unchanged.
  return followableGain(gain) && std::abs(gain - 1.0) >= kUnchangedGain ? gain : 1.0;
}

void scaleBackground(const cv::Mat& background, double gain, cv::Mat& scaled) {
  background.convertTo(scaled, -1, gain);
}
