#include "ForegroundDetection.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "LightLevel.h"
#include "SettingsKeys.h"
#include "StageTimes.h"
#include "TrackingLog.h"

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Above this rather than 255: a sample that bilinear reduction mixed from foreground and
// background pixels still counts.
constexpr uchar kSampleLevel = 2;

// Whether every sample of a reduction to `reduced` has its whole n x n block in the frame, and
// the reduction's step is exactly n: then cv::resize (linear, factor 1/n) takes each sample from
// its own block alone (see blockColour). Otherwise (a size that rounds up, a step that 1 / (1 / n)
// does not give back exactly) the frame must be reduced as a whole.
bool blocksInside(const cv::Size& reduced, const cv::Size& frame, int n) {
  return reduced.width * n <= frame.width && reduced.height * n <= frame.height &&
         1.0 / (1.0 / n) == static_cast<double>(n);
}

// The colour cv::resize (linear, factor 1/n, n whole) gives the sample (c, r) of the reduced
// image: it reads the centre of the sample's n x n block, the centre pixel for odd n and the
// rounded mean of the central 2 x 2 pixels for even n. Reading only the samples that are
// foreground spares reducing the whole frame.
cv::Vec3b blockColour(const cv::Mat& frame, int n, int c, int r) {
  const int x = c * n + (n - 1) / 2, y = r * n + (n - 1) / 2;
  const cv::Vec3b* row = frame.ptr<cv::Vec3b>(y);
  if (n % 2 == 1) return row[x];
  const cv::Vec3b* below = frame.ptr<cv::Vec3b>(y + 1);
  cv::Vec3b mean;
  for (int k = 0; k < 3; ++k)
    mean[k] =
        static_cast<uchar>((row[x][k] + row[x + 1][k] + below[x][k] + below[x + 1][k] + 2) >> 2);
  return mean;
}

// The first sample from `from` on that is not zero, or `end`. Most of the foreground is arena,
// exactly zero: it is passed over eight samples at a time.
int firstNonZero(const uchar* samples, int from, int end) {
  int c = from;
  for (std::uint64_t eight = 0; c + 8 <= end; c += 8) {
    std::memcpy(&eight, samples + c, sizeof eight);
    if (eight != 0) break;
  }
  while (c < end && samples[c] == 0) ++c;
  return c;
}

// cv::cvtColor's 8-bit BGR to grey: fixed-point weights of 15 bits, rounded (checked over every
// colour by a test).
constexpr int kBlueWeight = 3735, kGreenWeight = 19235, kRedWeight = 9798, kGreyShift = 15;

uchar greyOfDifference(const uchar* a, const uchar* b) {
  const int blue = std::abs(a[0] - b[0]), green = std::abs(a[1] - b[1]),
            red = std::abs(a[2] - b[2]);
  return static_cast<uchar>(
      (blue * kBlueWeight + green * kGreenWeight + red * kRedWeight + (1 << (kGreyShift - 1))) >>
      kGreyShift);
}

void thresholdPixels(const uchar* a, const uchar* b, uchar* out, int from, int to, int threshold) {
  for (int x = from; x < to; ++x)
    out[x] = greyOfDifference(a + 3 * x, b + 3 * x) > threshold ? 255 : 0;
}

#if defined(__SSE2__)
// Whether no channel of the 16 pixels at a and b differs by more than threshold: their grey,
// a weighted mean of the channels' differences, cannot exceed it then.
bool sixteenWithin(const uchar* a, const uchar* b, __m128i threshold) {
  const auto difference = [&](int k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
  };
  const __m128i largest = _mm_max_epu8(_mm_max_epu8(difference(0), difference(1)), difference(2));
  const __m128i above = _mm_subs_epu8(largest, threshold);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(above, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

cv::Size analysisSize(const cv::Size& full, int n) {
  const double factor = 1.0 / std::max(1, n);
  return {cv::saturate_cast<int>(full.width * factor),
          cv::saturate_cast<int>(full.height * factor)};
}

bool thresholdGreyDifference(const cv::Mat& a, const cv::Mat& b, int threshold, cv::Mat& out,
                             GreyPasses passes) {
  CV_Assert(a.type() == CV_8UC3 && b.type() == CV_8UC3 && a.size() == b.size());
  out.create(a.size(), CV_8UC1);
  // Every grey is above a negative threshold and none above 255, as cv::threshold has it.
  if (threshold < 0 || threshold >= 255) {
    out.setTo(threshold < 0 ? 255 : 0);
    return false;
  }
  const auto libraryFrom = [&](int row) {
    const cv::Range rest(row, a.rows);
    cv::Mat difference, grey;
    cv::absdiff(a.rowRange(rest), b.rowRange(rest), difference);
    cv::cvtColor(difference, grey, cv::COLOR_BGR2GRAY);
    cv::Mat outRest = out.rowRange(rest);
    cv::threshold(grey, outRest, threshold, 255, cv::THRESH_BINARY);
    return true;
  };
  if (passes == GreyPasses::Library) return libraryFrom(0);
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
  // A group with a pixel beyond the threshold costs about six times what the library's three
  // vectorised passes cost it: where more than a tenth of the groups are, the rest of the image
  // goes through those passes.
  constexpr int kRowsBeforeJudging = 16;
  constexpr std::size_t kCrowdedShare = 10;
  std::size_t groups = 0, crowdedGroups = 0;
#endif
  for (int r = 0; r < a.rows; ++r) {
    const uchar* rowA = a.ptr<uchar>(r);
    const uchar* rowB = b.ptr<uchar>(r);
    uchar* rowOut = out.ptr<uchar>(r);
#if defined(__SSE2__)
    if (passes == GreyPasses::OnePassUnlessCrowded && r >= kRowsBeforeJudging &&
        crowdedGroups * kCrowdedShare > groups)
      return libraryFrom(r);
    // Most of an arena is the floor, within the threshold in every channel: those pixels are
    // passed over sixteen at a time without their grey. The last sixteen of a row may overlap
    // the group before them.
    if (a.cols >= 16) {
      for (int x = 0; x < a.cols; x += 16) {
        const int at = std::min(x, a.cols - 16);
        ++groups;
        if (sixteenWithin(rowA + 3 * at, rowB + 3 * at, limit)) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(rowOut + at), _mm_setzero_si128());
        } else {
          ++crowdedGroups;
          thresholdPixels(rowA, rowB, rowOut, at, at + 16, threshold);
        }
      }
      continue;
    }
#endif
    thresholdPixels(rowA, rowB, rowOut, 0, a.cols, threshold);
  }
  return false;
}

ForegroundDetector::ForegroundDetector(const QString& backgroundPath, const QString& maskPath,
                                       int resolution) {
  background_ = cv::imread(localPath(backgroundPath), cv::IMREAD_COLOR);
  if (background_.empty()) {
    qCWarning(lcTracking) << "Background image could not be read:" << backgroundPath;
  } else {
    cv::cvtColor(background_, foreground_, cv::COLOR_BGR2GRAY);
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

  if (!mask_.empty() && mask_.size() == background_.size()) {
    analysedArea_ = cv::countNonZero(mask_);
    maskBox_ = cv::boundingRect(mask_);
  } else {
    analysedArea_ = background_.rows * background_.cols;
  }
}

void ForegroundDetector::reallocateForResolution(int resolution) {
  const int n = std::max(1, resolution);
  foregroundScaled_.create(background_.rows / n, background_.cols / n, CV_8UC3);
  scaledRegion_ = cv::Rect();
}

namespace {

// The tracking thread may let go of an image meanwhile: its count is read as the library changes
// it, atomically. Seen held a moment too long, an image is only set aside once more.
bool heldElsewhere(const cv::Mat& image) { return image.u && CV_XADD(&image.u->refcount, 0) > 1; }

}  // namespace

// An image someone else holds is set aside and one nobody holds any more takes its place (or a
// new one, made zero where the frame needs it).
void ForegroundDetector::takeFreeImage(cv::Mat& image, cv::Rect& region,
                                       std::vector<HeldImage>& setAside) {
  if (!heldElsewhere(image)) return;
  HeldImage held{std::move(image), region};
  const auto free = std::find_if(setAside.begin(), setAside.end(),
                                 [](const HeldImage& h) { return !heldElsewhere(h.image); });
  HeldImage taken;
  if (free != setAside.end()) {
    taken = std::move(*free);
    *free = std::move(held);
  } else {
    setAside.push_back(std::move(held));
  }
  image = std::move(taken.image);
  region = taken.region;
}

void ForegroundDetector::takeFreeImages() {
  takeFreeImage(foreground_, foregroundRegion_, heldForegrounds_);
  takeFreeImage(foregroundScaled_, scaledRegion_, heldScaled_);
}

FrameDetections ForegroundDetector::detectFrame(const cv::Mat& frame,
                                                const TrackerOptions& options) {
  FrameDetections detected;
  StageTimer subtraction(Stage::Subtraction);
  subtract(frame, options);
  subtraction.stop();
  StageTimer floodCheck(Stage::FloodCheck);
  detected.flooded = flooded(options.floodShare) || (options.floodByLight && showsNoArena(frame));
  floodCheck.stop();
  if (!detected.flooded) {
    const StageTimer sampling(Stage::Detections);
    detected.cloud = detections(frame, options);
    detected.foregroundScaled = foregroundScaled_;
  }
  detected.foreground = foreground_;
  detected.made = true;
  return detected;
}

void ForegroundDetector::subtract(const cv::Mat& frame, const TrackerOptions& options) {
  takeFreeImages();
  const int blur = options.blur;
  const cv::Mat* seen = &frame;
  const cv::Mat* floor = &background_;
  if (blur > 1) {
    // The background is blurred once per blur size, the frame every time.
    if (blurredBackgroundSize_ != blur) {
      cv::blur(background_, blurredBackground_, cv::Size(blur, blur));
      blurredBackgroundSize_ = blur;
    }
    cv::blur(frame, blurredFrame_, cv::Size(blur, blur));
    seen = &blurredFrame_;
    floor = &blurredBackground_;
  }
  const cv::Mat& compared = comparedBackground(frame, *floor, options);

  // Only the mask's bounding box (grown by the dilation's reach) can hold foreground: the
  // difference, its grey, the threshold, the dilation and the mask are worked out there alone,
  // and the rest of the foreground stays zero from frame to frame. A frame of another size than
  // the background goes through the whole-image operations, which report it.
  const cv::Rect whole(cv::Point(), frame.size());
  cv::Rect region = whole;
  if (!maskBox_.empty() && frame.size() == background_.size() && compared.size() == frame.size()) {
    const int reach = std::max(0, options.dilate);
    region = cv::Rect(maskBox_.x - reach, maskBox_.y - reach, maskBox_.width + 2 * reach,
                      maskBox_.height + 2 * reach) &
             whole;
  }
  const auto part = [&](const cv::Mat& image) { return region == whole ? image : image(region); };
  const cv::Mat seenPart = part(*seen), comparedPart = part(compared);
  const bool fused = seenPart.size() == comparedPart.size() && seenPart.type() == CV_8UC3 &&
                     comparedPart.type() == CV_8UC3;
  // Anything else fails (or is converted) as the library's own steps have it.
  cv::Mat greyDifference;
  if (!fused) {
    cv::Mat difference;
    cv::absdiff(seenPart, comparedPart, difference);
    cv::cvtColor(difference, greyDifference, cv::COLOR_BGR2GRAY);
  }
  if (foreground_.size() != frame.size() || foreground_.type() != CV_8UC1 ||
      foregroundRegion_ != region) {
    foreground_.create(frame.size(), CV_8UC1);
    foreground_.setTo(0);
    foregroundRegion_ = region;
  }
  cv::Mat foregroundPart = foreground_(region);
  if (fused) {
    // A crowded frame is likely followed by another: the next ones go through the library's
    // passes at once, and every kCrowdedRecheck-th tries the one pass again.
    constexpr int kCrowdedRecheck = 32;
    const bool onePass = !crowded_ || ++framesSinceCrowded_ % kCrowdedRecheck == 0;
    crowded_ =
        thresholdGreyDifference(seenPart, comparedPart, options.backgroundThreshold, foregroundPart,
                                onePass ? GreyPasses::OnePassUnlessCrowded : GreyPasses::Library);
    if (onePass) framesSinceCrowded_ = 0;
  } else
    cv::threshold(greyDifference, foregroundPart, static_cast<double>(options.backgroundThreshold),
                  255, cv::THRESH_BINARY);
  if (options.dilate > 0) {
    const int size = 2 * options.dilate + 1;
    cv::dilate(foregroundPart, foregroundPart,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size)));
  }
  if (!mask_.empty()) cv::bitwise_and(foregroundPart, part(mask_), foregroundPart);
}

const cv::Mat& ForegroundDetector::comparedBackground(const cv::Mat& frame,
                                                      const cv::Mat& background,
                                                      const TrackerOptions& options) {
  if (!options.followLighting) return background;
  const double gain = followedGain(frame, background_, mask_);
  if (gain == 1.0) return background;
  scaleBackground(background, gain, litBackground_);
  return litBackground_;
}

bool ForegroundDetector::showsNoArena(const cv::Mat& frame) {
  if (!followableGain(lightGain(frame, background_, mask_))) return true;
  if (backgroundSpread_ < 0) backgroundSpread_ = greySpread(background_, mask_);
  return frame.size() == background_.size() &&
         blankSpread(greySpread(frame, mask_), backgroundSpread_);
}

bool ForegroundDetector::flooded(int floodShare) const {
  if (floodShare >= 100 || analysedArea_ <= 0 || foreground_.empty()) return false;
  const double covered =
      cv::countNonZero(foreground_(foregroundRegion_ & cv::Rect(cv::Point(), foreground_.size())));
  return covered * 100.0 > static_cast<double>(floodShare) * analysedArea_;
}

void huesOf(const std::vector<cv::Vec3b>& colours, std::vector<uchar>& hues) {
  hues.resize(colours.size());
  if (colours.empty()) return;
  // One row of pixels: the conversion works pixel by pixel, so a pixel's hue does not depend on
  // the pixels beside it.
  const int count = static_cast<int>(colours.size());
  const cv::Mat bgr(1, count, CV_8UC3, const_cast<cv::Vec3b*>(colours.data()));
  cv::Mat hsv;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  const cv::Vec3b* converted = hsv.ptr<cv::Vec3b>(0);
  for (int i = 0; i < count; ++i) hues[static_cast<std::size_t>(i)] = converted[i][0];
}

PointCloudRGB ForegroundDetector::detections(const cv::Mat& frame, const TrackerOptions& options) {
  const int n = std::max(1, options.resolution);
  const double factor = 1.0 / n;
  samplePlaces_.clear();
  sampleColours_.clear();
  const cv::Size reduced = analysisSize(foreground_.size(), n);
  if (reduced.empty()) {
    foregroundScaled_.release();
  } else if (blocksInside(reduced, frame.size(), n) &&
             blocksInside(reduced, foreground_.size(), n)) {
    sampleForeground(n);
    gatherSamples(frame, n);
  } else {
    cv::resize(foreground_, foregroundScaled_, cv::Size(), factor, factor, cv::INTER_LINEAR);
    scaledRegion_ = cv::Rect(cv::Point(), foregroundScaled_.size());
    cv::resize(frame, small_, cv::Size(), factor, factor, cv::INTER_LINEAR);
    gatherSamples(small_, 1);
  }
  // Only the samples need a hue: converting the whole frame would cost as much with one animal
  // as with a hundred.
  huesOf(sampleColours_, sampleHues_);

  PointCloudRGB::VectorType points;
  points.reserve(samplePlaces_.size());
  for (std::size_t i = 0; i < samplePlaces_.size(); ++i) {
    const cv::Point& place = samplePlaces_[i];
    const cv::Vec3b& colour = sampleColours_[i];
    pcl::PointXYZRGB point(static_cast<float>(n * place.x), static_cast<float>(n * place.y),
                           static_cast<float>(sampleHues_[i] * options.colorFactor), colour[2],
                           colour[1], colour[0]);
    point.a = 0;
    points.push_back(point);
  }

  PointCloudRGB cloud;
  const std::size_t count = points.size();
  cloud.points = std::move(points);
  cloud.width = static_cast<std::uint32_t>(count);
  cloud.height = 1;
  cloud.is_dense = true;
  return cloud;
}

// The foreground reduced as cv::resize (linear, factor 1/n) reduces it when every sample's block
// lies in the image (see blockColour), read only where the foreground can be non-zero; the rest
// of the reduced image stays zero from frame to frame.
void ForegroundDetector::sampleForeground(int n) {
  const cv::Size reduced = analysisSize(foreground_.size(), n);
  // The samples whose pixels may lie in the foreground's region: one more on every side.
  const cv::Rect& source = foregroundRegion_;
  const cv::Rect region =
      cv::Rect(source.x / n - 1, source.y / n - 1, source.width / n + 3, source.height / n + 3) &
      cv::Rect(cv::Point(), reduced);
  if (foregroundScaled_.size() != reduced || foregroundScaled_.type() != CV_8UC1 ||
      scaledRegion_ != region) {
    foregroundScaled_.create(reduced, CV_8UC1);
    foregroundScaled_.setTo(0);
    scaledRegion_ = region;
  }
  if (region.empty()) return;
  const cv::Rect blocks(region.x * n, region.y * n, region.width * n, region.height * n);
  cv::Mat samples = foregroundScaled_(region);
  if (n == 1) {
    foreground_(blocks).copyTo(samples);
  } else if (n % 2 == 1) {
    // The centre pixel of each block.
    const int offset = (n - 1) / 2;
    for (int r = region.y; r < region.y + region.height; ++r) {
      uchar* sample = foregroundScaled_.ptr<uchar>(r);
      const uchar* row = foreground_.ptr<uchar>(r * n + offset);
      for (int c = region.x; c < region.x + region.width; ++c) sample[c] = row[c * n + offset];
    }
  } else {
    // Whole blocks reduce alone: the library's reduction of just these blocks gives their samples.
    cv::resize(foreground_(blocks), samples, region.size(), 0.0, 0.0, cv::INTER_LINEAR);
  }
}

void ForegroundDetector::gatherSamples(const cv::Mat& colours, int n) {
  const int columns = scaledRegion_.x + scaledRegion_.width;
  for (int r = scaledRegion_.y; r < scaledRegion_.y + scaledRegion_.height; ++r) {
    const uchar* sample = foregroundScaled_.ptr<uchar>(r);
    for (int c = scaledRegion_.x; c < columns; ++c) {
      c = firstNonZero(sample, c, columns);
      if (c == columns) break;
      if (sample[c] <= kSampleLevel) continue;
      samplePlaces_.emplace_back(c, r);
      sampleColours_.push_back(blockColour(colours, n, c, r));
    }
  }
}
