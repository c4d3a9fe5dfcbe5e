/*
 * Builds a picture of the empty arena from a video and describes the outcome in sentences. One
 * pass over the video collects evenly spaced frames and their numbers in two vectors that must
 * stay matched by index. Each pixel of the background is the median of its densest grey cluster.
 * With six samples or more, the same median is taken over each half of the samples; where the
 * halves differ, the one that looks like the surrounding floor may be pasted into the background.
 * An empty background is the sign of failure that describeEstimate goes by.
 */
#include "BackgroundEstimate.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "AnimalSamples.h"

namespace {

// Reading is most of the work; the medians take the rest of the progress bar.
constexpr double kReadingShare = 0.85;

// With the default 512 MiB and 64 samples, a 3840 x 2160 frame takes 24,883,200 bytes, so 21 fit;
// at 1920 x 1080, 86 would fit and the limit of 64 applies. The floor of 9 wins over both limits.
std::size_t samplesWithinBudget(const cv::Size& frameSize, const BackgroundSampling& sampling) {
  const std::size_t frameBytes = std::size_t(frameSize.area()) * 3;
  const std::size_t fit = frameBytes > 0 ? sampling.memoryBudgetBytes / frameBytes : 0;
  // Fewer than 9 samples make a poor median; a frame that large is rare enough to allow it.
  return std::max<std::size_t>(9, std::min<std::size_t>(sampling.maxSamples, fit));
}

// Drops every other sample when the store is full (a video longer than it announced, or one
// that announces no length), so the samples stay spread over the whole video.
void thinOut(std::vector<cv::Mat>& samples, std::vector<int>& frames) {
  // Even positions survive: 65 samples become 33, the first among them. Together with the doubled
  // step in sampleVideo this keeps the spacing equal, since samples at 0, k, 2k, 3k become 0, 2k,
  // and so on.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < samples.size(); i += 2, ++kept) {
    samples[kept] = samples[i];
    frames[kept] = frames[i];
  }
  // Shrinking drops the last references to the discarded frames, which frees their pixels.
  samples.resize(kept);
  frames.resize(kept);
}

// The result has its own pixels, because the caller reads the next frame into the same Mat and
// would otherwise overwrite stored samples. A type other than these three gives an empty image,
// which ends the sampling.
cv::Mat asBgr(const cv::Mat& frame) {
  if (frame.type() == CV_8UC3) return frame.clone();
  cv::Mat bgr;
  if (frame.type() == CV_8UC1) cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
  if (frame.type() == CV_8UC4) cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

struct Sampled {
  std::vector<cv::Mat> samples;
  std::vector<int> frames;
  int framesRead = 0;
  bool cancelled = false;
};

// Grabs the frames one after another but retrieves pixels just for indices divisible by step.
// Stored samples therefore sit at multiples of step, also after thinning.
Sampled sampleVideo(cv::VideoCapture& capture, const BackgroundSampling& sampling,
                    const EstimateProgress& progress) {
  Sampled out;
  const double announced = capture.get(cv::CAP_PROP_FRAME_COUNT);
  // A container may announce no usable count. Then step starts at 1 and thinning alone spreads the
  // samples.
  const bool countKnown = announced >= 1 && std::isfinite(announced);
  std::size_t capacity = static_cast<std::size_t>(sampling.maxSamples);
  int step = 1;
  cv::Mat frame;
  for (int index = 0; capture.grab(); ++index) {
    if (index % step == 0) {
      // A frame that cannot be retrieved or converted, or that differs in size from the first
      // sample, ends the reading; the samples gathered so far are still used. One size is required
      // because the medians read the same pixel position in all samples.
      if (!capture.retrieve(frame) || frame.empty()) break;
      cv::Mat bgr = asBgr(frame);
      if (bgr.empty() || (!out.samples.empty() && bgr.size() != out.samples[0].size())) break;
      if (out.samples.empty()) {
        // The budget needs the frame size, known from the first frame on. Rounding the step up
        // keeps the count within capacity: 1000 frames at capacity 64 give step 16 and 63 samples,
        // while step 15 would give 67.
        capacity = samplesWithinBudget(bgr.size(), sampling);
        if (countKnown) step = std::max(1, static_cast<int>(std::ceil(announced / capacity)));
      }
      out.samples.push_back(std::move(bgr));
      out.frames.push_back(index + 1);
      if (out.samples.size() > capacity) {
        thinOut(out.samples, out.frames);
        step *= 2;
      }
    }
    out.framesRead = index + 1;
    // Asking every 16 frames keeps the callback cheap, at the price of a cancel taking effect up
    // to 16 frames late. With an unknown count the fraction stays at 0.
    if (progress && index % 16 == 0) {
      const double read = countKnown ? std::min(1.0, (index + 1) / announced) : 0.0;
      if (!progress(kReadingShare * read)) {
        out.cancelled = true;
        return out;
      }
    }
  }
  return out;
}

// The largest difference in any one channel, so a change of hue at equal brightness still counts:
// (100, 110, 120) and (104, 90, 121) are 20 apart.
double colourDistance(const cv::Scalar& a, const cv::Scalar& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

cv::Mat ellipse(int size) {
  return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size));
}

// The frames among samples [first, last) that show something other than floor in the spot.
void framesShowingSomething(const std::vector<cv::Mat>& samples, const std::vector<int>& frames,
                            std::size_t first, std::size_t last, const cv::Mat& floor,
                            const cv::Mat& spot, double threshold, RestingSpot* rest) {
  const cv::Scalar bare = cv::mean(floor, spot);
  for (std::size_t i = first; i < last; ++i) {
    if (colourDistance(cv::mean(samples[i], spot), bare) < threshold) continue;
    // Zero can stand for "none yet" because frame numbers start at 1. Samples are in video order,
    // so the last match is the latest; frames between the two may still show bare floor.
    if (rest->firstFrame == 0) rest->firstFrame = frames[i];
    rest->lastFrame = frames[i];
  }
}

// The floor medians of samples [0, middle) and [middle, size).
struct Halves {
  cv::Mat first, second;
  std::size_t middle = 0;
};

// Decides which half shows the floor in the spot (the one that matches the floor around it),
// takes the spot from it when it does, and finds the frames that show the resting animals.
RestingSpot judgeSpot(const cv::Mat& spot, const cv::Rect& box, const Halves& halves,
                      const std::vector<cv::Mat>& samples, const std::vector<int>& frames,
                      const BackgroundSampling& sampling, cv::Mat& background) {
  RestingSpot rest;
  rest.box = box;
  rest.area = cv::countNonZero(spot);
  rest.centre = {box.x + box.width / 2, box.y + box.height / 2};
  cv::Mat grown, around;
  // The spot grows by 2 pixels to take in the animal's blurred edge, both when it is cut out of
  // the ring and when floor is pasted. The ring then reaches about 10 pixels out from the spot.
  cv::dilate(spot, grown, ellipse(5));
  cv::dilate(spot, around, ellipse(21));
  around.setTo(0, grown);
  // Measured before the paste below, on a background that may already hold floor pasted for
  // earlier spots.
  const cv::Scalar floorAround = cv::mean(background, around);
  const double firstOff = colourDistance(cv::mean(halves.first, spot), floorAround);
  const double secondOff = colourDistance(cv::mean(halves.second, spot), floorAround);
  const bool firstIsFloor = firstOff < secondOff;
  const cv::Mat& floor = firstIsFloor ? halves.first : halves.second;
  // At the default threshold of 24 the better half must lie within 12 levels of the ring.
  // Distances of 30 and 5 fill the spot from the second half; 30 and 20 leave the background
  // unchanged, and the second half still serves as the reference for the frame search.
  rest.filled = std::min(firstOff, secondOff) < sampling.restThreshold / 2.0;
  if (rest.filled) floor.copyTo(background, grown);
  // Samples of both halves are tested, since a rest can extend across the middle.
  framesShowingSomething(samples, frames, 0, samples.size(), floor, spot,
                         sampling.restThreshold / 2.0, &rest);
  return rest;
}

void findRestingSpots(const std::vector<cv::Mat>& samples, const std::vector<int>& frames,
                      const BackgroundSampling& sampling, BackgroundEstimate* estimate) {
  Halves halves;
  halves.middle = samples.size() / 2;
  halves.first = floorOfSamples(samples, 0, halves.middle, sampling.clusterWidth);
  halves.second = floorOfSamples(samples, halves.middle, samples.size(), sampling.clusterWidth);
  cv::Mat changed = frameDifference(halves.first, halves.second, cv::Mat()) > sampling.restThreshold;
  // Single pixels that noise or compression moved are no animal.
  cv::morphologyEx(changed, changed, cv::MORPH_OPEN, ellipse(3));
  // Closing joins the fragments of one animal. It follows the opening so that noise pixels are
  // gone before anything is joined.
  cv::morphologyEx(changed, changed, cv::MORPH_CLOSE, ellipse(5));
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(changed, labels, stats, centroids, 8);
  // Label 0 is the unchanged area, so the spots start at 1.
  for (int label = 1; label < count; ++label) {
    if (stats.at<int>(label, cv::CC_STAT_AREA) < sampling.minRestArea) continue;
    const cv::Rect box(
        stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
        stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
    const cv::Mat spot = labels == label;
    estimate->restingSpots.push_back(
        judgeSpot(spot, box, halves, samples, frames, sampling, estimate->background));
  }
}

}  // namespace

namespace {

// Grey as b + 2g + r: four times the grey level, in integers.
constexpr int kGreyScale = 4;

// The densest window of sorted grey values [*low, *high]: most samples; of equal counts, the
// one nearest the middle of the sorted values, so that without a clear cluster it is the median.
void densestWindow(const std::vector<int>& sortedGrey, int width, std::size_t* low,
                   std::size_t* high) {
  const std::size_t n = sortedGrey.size();
  // Starting at count 0 makes the first window win, so *low and *high are set whenever there is a
  // value.
  std::size_t bestCount = 0, bestOffCentre = n;
  // For each last value, first moves up to the earliest value within width, and neither index goes
  // back. With 10, 11, 50, 51, 52 and width 5, the result is indices 2 to 4.
  for (std::size_t first = 0, last = 0; last < n; ++last) {
    while (sortedGrey[last] - sortedGrey[first] > width) ++first;
    const std::size_t count = last - first + 1;
    // Positions are compared doubled, as first + last against n - 1, to avoid halves; the larger
    // is reduced by the smaller because the type is unsigned. For 0, 100, 200 and width 48 all
    // counts are 1, the offsets are 2, 0, 2, and the middle value wins.
    const std::size_t centre = first + last, middle = n - 1;
    const std::size_t offCentre = centre > middle ? centre - middle : middle - centre;
    if (count < bestCount || (count == bestCount && offCentre >= bestOffCentre)) continue;
    bestCount = count;
    bestOffCentre = offCentre;
    *low = first;
    *high = last;
  }
}

}  // namespace

cv::Mat floorOfSamples(const std::vector<cv::Mat>& samples, std::size_t first, std::size_t last,
                       int clusterWidth) {
  CV_Assert(first < last && last <= samples.size() && samples[first].type() == CV_8UC3);
  const cv::Mat& model = samples[first];
  cv::Mat floor(model.size(), model.type());
  const std::size_t n = last - first;
  // Each call has its own buffers and writes just its own rows of floor, so the threads need no
  // lock.
  cv::parallel_for_(cv::Range(0, model.rows), [&](const cv::Range& rows) {
    std::vector<std::pair<int, const uchar*>> byGrey(n);
    std::vector<int> grey(n);
    std::vector<uchar> channel(n);
    for (int r = rows.start; r < rows.end; ++r) {
      for (int c = 0; c < model.cols; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
          const uchar* bgr = samples[first + i].ptr<uchar>(r) + 3 * c;
          // The pointer travels with the grey value through the sort, so the colours of the chosen
          // window can be read afterwards.
          byGrey[i] = {bgr[0] + 2 * bgr[1] + bgr[2], bgr};
        }
        std::sort(byGrey.begin(), byGrey.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < n; ++i) grey[i] = byGrey[i].first;
        std::size_t low = 0, high = n - 1;
        // The width is scaled like the grey values: 12 levels become 48.
        densestWindow(grey, clusterWidth * kGreyScale, &low, &high);
        const std::size_t members = high - low + 1;
        for (int k = 0; k < 3; ++k) {
          for (std::size_t i = 0; i < members; ++i) channel[i] = byGrey[low + i].second[k];
          // An even count takes the upper of the two middle values, index 2 of 4, so the result is
          // a value some sample had. The channels are ranked separately and may come from
          // different samples.
          const auto middle = channel.begin() + members / 2;
          std::nth_element(channel.begin(), middle, channel.begin() + members);
          floor.ptr<uchar>(r)[3 * c + k] = *middle;
        }
      }
    }
  });
  return floor;
}

BackgroundEstimate estimateFromSamples(const std::vector<cv::Mat>& samples,
                                       const std::vector<int>& frameNumbers,
                                       const BackgroundSampling& sampling) {
  BackgroundEstimate estimate;
  estimate.sampledFrames = frameNumbers;
  // Returning here leaves the background empty, which marks the estimate as failed.
  if (samples.size() < 3) {
    estimate.error = QStringLiteral(
                         "The video holds only %1 readable frames; making a background needs at "
                         "least 3, spread over time.")
                         .arg(samples.size());
    return estimate;
  }
  estimate.background = floorOfSamples(samples, 0, samples.size(), sampling.clusterWidth);
  // With fewer than 6 samples the halves are too short for their medians to mean anything.
  if (samples.size() >= 6) findRestingSpots(samples, frameNumbers, sampling, &estimate);
  return estimate;
}

BackgroundEstimate estimateBackground(const QString& videoPath, const BackgroundSampling& sampling,
                                      const EstimateProgress& progress) {
  BackgroundEstimate estimate;
  try {
    cv::VideoCapture capture(QFile::encodeName(videoPath).toStdString());
    if (!capture.isOpened()) {
      estimate.error =
          QStringLiteral("The video %1 cannot be opened, so no background can be made from it.")
              .arg(videoPath);
      return estimate;
    }
    Sampled sampled = sampleVideo(capture, sampling, progress);
    if (sampled.cancelled) {
      estimate.cancelled = true;
      estimate.error = QStringLiteral("Making the background was cancelled.");
      return estimate;
    }
    // This replaces the whole estimate, so framesRead has to be set after it.
    estimate = estimateFromSamples(sampled.samples, sampled.frames, sampling);
    estimate.framesRead = sampled.framesRead;
    if (progress) progress(1.0);
  } catch (const std::exception& e) {
    // Discards anything partly made, so that a failure comes back without a background.
    estimate = BackgroundEstimate();
    estimate.error = QStringLiteral("The video %1 could not be read to make a background: %2.")
                         .arg(videoPath, QString::fromLocal8Bit(e.what()));
  }
  return estimate;
}

namespace {

// Spots that could not be filled come first, then the largest.
std::vector<RestingSpot> bySeverity(std::vector<RestingSpot> spots) {
  // The stable sort keeps spots of equal rank in the order they were found.
  std::stable_sort(spots.begin(), spots.end(), [](const RestingSpot& a, const RestingSpot& b) {
    if (a.filled != b.filled) return !a.filled;
    return a.area > b.area;
  });
  return spots;
}

QString spotSentence(const RestingSpot& spot) {
  QString sentence =
      QStringLiteral("Animals sat still near x=%1, y=%2 from about frame %3 to frame %4; ")
          .arg(spot.centre.x)
          .arg(spot.centre.y)
          .arg(spot.firstFrame)
          .arg(spot.lastFrame);
  if (spot.filled)
    return sentence + QStringLiteral(
                          "the background there was taken from the other frames, where the "
                          "floor shows.");
  return sentence + QStringLiteral(
                        "no frame shows the bare floor there, so the background there may still "
                        "hold an animal; check it, or give a picture of the empty arena.");
}

}  // namespace

QStringList describeEstimate(const BackgroundEstimate& estimate) {
  if (estimate.background.empty()) return {estimate.error};
  const int samples = static_cast<int>(estimate.sampledFrames.size());
  // The samples are evenly spaced, so the first gap stands for all: frames 1 and 17 give one in
  // 16.
  const int every = samples > 1 ? estimate.sampledFrames[1] - estimate.sampledFrames[0] : 1;
  QStringList sentences{
      QStringLiteral("The background was made from %1 frames sampled evenly across the video's "
                     "%2 frames (one frame in %3).")
          .arg(samples)
          .arg(estimate.framesRead)
          .arg(every)};
  if (samples < 15)
    sentences << QStringLiteral(
        "Few frames could be sampled: animals that moved little may remain in the background.");
  // Every doubtful spot is named; of the ones taken from bare floor, only the largest few, so
  // that a busy arena does not bury the doubtful ones.
  constexpr int kFilledNamed = 5;
  int filledNamed = 0, filledLeft = 0;
  for (const RestingSpot& spot : bySeverity(estimate.restingSpots)) {
    // The order from bySeverity makes this work: unfilled spots have already passed, and filled
    // ones arrive largest first. Of 8 filled spots, 5 are named and the 3 smallest are counted in
    // filledLeft.
    if (spot.filled && filledNamed == kFilledNamed) {
      ++filledLeft;
      continue;
    }
    filledNamed += spot.filled ? 1 : 0;
    sentences << spotSentence(spot);
  }
  if (filledLeft > 0)
    sentences << QStringLiteral(
                     "Animals sat still at %1 more, smaller spots; the background there was "
                     "taken from frames where the floor shows.")
                     .arg(filledLeft);
  return sentences;
}
