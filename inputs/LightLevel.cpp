/*
 * Reduces a frame and a background picture to one brightness factor, and judges whether an image
 * is too uniform to be real. followedGain chains the first part: lightGain measures the factor,
 * followableGain bounds it, and whatever fails or barely differs from 1 becomes exactly 1.
 * greySpread samples a single image on the same kind of grid, and blankSpread weighs two such
 * spreads. No state is kept between calls.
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
// A floor whose grey levels spread less than this could itself pass for a blank frame.
constexpr double kTexturedFloor = 2.0;

double greyOf(const cv::Vec3b& bgr) { return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]; }

// A regular grid of about kWantedSamples pixels: enough for a median to a fraction of a
// percent, at a cost independent of the frame's size.
int gridStep(const cv::Mat& image) {
  const double area = static_cast<double>(image.rows) * image.cols;
  // Rounding down errs toward more samples: 1920 x 1080 gives sqrt(506.25) = 22.5, so step 22.
  // Images under 4096 pixels are read whole, at step 1.
  return std::max(1, static_cast<int>(std::sqrt(area / kWantedSamples)));
}

// A mask that fails this test is ignored, so the whole image counts.
bool usableMask(const cv::Mat& mask, const cv::Mat& image) {
  return !mask.empty() && mask.size() == image.size() && mask.type() == CV_8UC1;
}

// Needs at least one value, which the callers' kLeastSamples checks ensure, and reorders the
// vector. An even count gives the upper middle value: 3 for {1, 2, 3, 4}.
float medianOf(std::vector<float>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

double lightGain(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask) {
  if (frame.empty() || frame.size() != background.size() || frame.type() != CV_8UC3 ||
      background.type() != CV_8UC3)
    return 1.0;
  const bool masked = usableMask(mask, frame);
  const double area = static_cast<double>(frame.rows) * frame.cols;
  const int step = gridStep(frame);
  std::vector<float> ratios;
  ratios.reserve(static_cast<std::size_t>(area / (static_cast<double>(step) * step)) + 1);
  for (int r = step / 2; r < frame.rows; r += step) {
    const cv::Vec3b* seen = frame.ptr<cv::Vec3b>(r);
    const cv::Vec3b* empty = background.ptr<cv::Vec3b>(r);
    const uchar* inside = masked ? mask.ptr<uchar>(r) : nullptr;
    for (int c = step / 2; c < frame.cols; c += step) {
      if (inside && !inside[c]) continue;
      const double floor = greyOf(empty[c]);
      // This also keeps the division below away from zero.
      if (floor < kDarkestFloor) continue;
      ratios.push_back(static_cast<float>(greyOf(seen[c]) / floor));
    }
  }
  if (static_cast<int>(ratios.size()) < kLeastSamples) return 1.0;
  return medianOf(ratios);
}

double greySpread(const cv::Mat& image, const cv::Mat& mask) {
  if (image.empty() || image.type() != CV_8UC3) return 0.0;
  const bool masked = usableMask(mask, image);
  const int step = gridStep(image);
  std::vector<float> greys;
  for (int r = step / 2; r < image.rows; r += step) {
    const cv::Vec3b* row = image.ptr<cv::Vec3b>(r);
    const uchar* inside = masked ? mask.ptr<uchar>(r) : nullptr;
    for (int c = step / 2; c < image.cols; c += step)
      if (!inside || inside[c]) greys.push_back(static_cast<float>(greyOf(row[c])));
  }
  if (static_cast<int>(greys.size()) < kLeastSamples) return 0.0;
  const float median = medianOf(greys);
  // The order nth_element left does not matter here: greys 10, 12, 20 have median 12, deviations
  // 2, 0, 8, and so spread 2.
  for (float& grey : greys) grey = std::abs(grey - median);
  return medianOf(greys);
}

bool blankSpread(double frameSpread, double backgroundSpread) {
  // With a background spread of 8, a frame spread of 1.9 is blank and 2 is not.
  return backgroundSpread >= kTexturedFloor && frameSpread < backgroundSpread / 4;
}

bool followableGain(double gain) {
  // Both limits are included, 0.5 and 2.
  return std::isfinite(gain) && gain >= 1.0 / kLargestChange && gain <= kLargestChange;
}

double followedGain(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask) {
  const double gain = lightGain(frame, background, mask);
  return followableGain(gain) && std::abs(gain - 1.0) >= kUnchangedGain ? gain : 1.0;
}

void scaleBackground(const cv::Mat& background, double gain, cv::Mat& scaled) {
  // The -1 keeps the background's own depth, so in 8 bits 200 at gain 1.5 stops at 255.
  background.convertTo(scaled, -1, gain);
}
