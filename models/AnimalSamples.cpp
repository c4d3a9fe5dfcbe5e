#include "AnimalSamples.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Pixels this close to the frame's or the mask's edge may belong to an animal cut off there.
constexpr int kEdgeZone = 2;
// Blobs of typical size lie within these shares of the typical area: smaller ones are parts of
// an animal, larger ones animals pressed together. Wide enough for kinds twice as large as others.
constexpr double kSmallestShare = 0.35;
constexpr double kLargestShare = 2.6;
// The same animal a few frames later keeps its area within this share.
constexpr double kAreaChange = 0.3;
// Travel more than this far off the body axis says nothing about where the head is.
constexpr double kLargestTravelAngle = kPi / 4;
// Travel shorter than this (pixels, and share of the body length) is within the wobble of a
// blob's centroid and does not tell head from tail.
constexpr double kLeastTravel = 2.0;
constexpr double kLeastTravelShare = 0.1;
constexpr int kStandingExamples = 5;

// Where a blob may be cut off: near the frame edge or outside the eroded mask.
cv::Mat edgeZone(cv::Size size, const cv::Mat& mask) {
  cv::Mat inner = mask.empty() ? cv::Mat(size, CV_8U, cv::Scalar(255)) : mask > 127;
  cv::rectangle(inner, cv::Rect(0, 0, size.width, size.height), cv::Scalar(0), kEdgeZone);
  cv::erode(inner, inner, cv::Mat(), cv::Point(-1, -1), kEdgeZone);
  return inner == 0;
}

Blob describeBlob(const cv::Mat& labels, const cv::Mat& zone, int label, const cv::Rect& box) {
  const cv::Mat own = labels(box) == label;
  const cv::Moments m = cv::moments(own, true);
  Blob blob;
  blob.label = label;
  blob.box = box;
  blob.area = m.m00;
  blob.centre = {box.x + m.m10 / m.m00, box.y + m.m01 / m.m00};
  const double a = m.mu20 / m.m00, b = m.mu11 / m.m00, c = m.mu02 / m.m00;
  const double largest = (a + c) / 2 + std::sqrt((a - c) * (a - c) / 4 + b * b);
  blob.length = 4 * std::sqrt(std::max(largest, 0.0));
  blob.axis = 0.5 * std::atan2(2 * b, a - c);
  blob.atEdge = cv::countNonZero(own & zone(box)) > 0;
  return blob;
}

// The part of image around centre that an aligned canvas can reach, and its offset.
cv::Rect reachOf(const cv::Mat& image, cv::Point2d centre, int canvas) {
  const int r = canvas;  // the canvas diagonal stays within its side length of the centre
  const cv::Rect around(static_cast<int>(centre.x) - r, static_cast<int>(centre.y) - r, 2 * r + 1,
                        2 * r + 1);
  return around & cv::Rect(0, 0, image.cols, image.rows);
}

// The canvas x canvas image of `image` turned about centre by heading, so that heading faces +x
// and centre lands on the canvas centre (canvas / 2, canvas / 2), where model images have theirs.
cv::Mat aligned(const cv::Mat& image, cv::Point2d centre, double heading, int canvas) {
  const cv::Rect roi = reachOf(image, centre, canvas);
  const double cosH = std::cos(heading), sinH = std::sin(heading), mid = canvas / 2;
  const double cx = centre.x - roi.x, cy = centre.y - roi.y;
  const cv::Matx23d toSource(cosH, -sinH, cx - cosH * mid + sinH * mid,  //
                             sinH, cosH, cy - sinH * mid - cosH * mid);
  cv::Mat out;
  cv::warpAffine(image(roi), out, toSource, cv::Size(canvas, canvas),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return out;
}

cv::Vec3d meanLab(const cv::Mat& colour, const cv::Mat& mask) {
  cv::Mat lab;
  cv::cvtColor(colour, lab, cv::COLOR_BGR2Lab);
  const cv::Scalar mean = cv::mean(lab, mask > 127);
  return {mean[0], mean[1], mean[2]};
}

}  // namespace

cv::Mat frameDifference(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask) {
  cv::Mat difference;
  cv::absdiff(frame, background, difference);
  std::vector<cv::Mat> channels;
  cv::split(difference, channels);
  cv::Mat largest = channels[0];
  for (std::size_t c = 1; c < channels.size(); ++c) largest = cv::max(largest, channels[c]);
  if (!mask.empty()) largest.setTo(0, mask <= 127);
  return largest;
}

FrameBlobs findBlobs(const cv::Mat& difference, int threshold, const cv::Mat& mask, int frame,
                     double minArea) {
  cv::Mat foreground = difference > threshold;
  // Single noisy pixels neither make blobs nor join an animal to a neighbour.
  cv::medianBlur(foreground, foreground, 3);
  FrameBlobs result;
  result.frame = frame;
  cv::Mat stats, centroids;
  const int count =
      cv::connectedComponentsWithStats(foreground, result.labels, stats, centroids, 8, CV_32S);
  const cv::Mat zone = edgeZone(difference.size(), mask);
  for (int label = 1; label < count; ++label) {
    if (stats.at<int>(label, cv::CC_STAT_AREA) < minArea) continue;
    const cv::Rect box(
        stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
        stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
    result.blobs.push_back(describeBlob(result.labels, zone, label, box));
  }
  return result;
}

bool isIsolated(const FrameBlobs& frame, std::size_t i, double typicalArea, double gap) {
  const Blob& blob = frame.blobs[i];
  if (blob.atEdge || blob.area < kSmallestShare * typicalArea ||
      blob.area > kLargestShare * typicalArea)
    return false;
  for (std::size_t j = 0; j < frame.blobs.size(); ++j) {
    if (j == i) continue;
    const Blob& other = frame.blobs[j];
    if (cv::norm(other.centre - blob.centre) < (blob.length + other.length) / 2 + gap) return false;
  }
  return true;
}

bool alignAnimal(const cv::Mat& frameImage, const FrameBlobs& now, std::size_t i,
                 const FrameBlobs& later, int canvas, AnimalSample* sample, SampleTally* tally) {
  const Blob& blob = now.blobs[i];
  const int j = sameAnimalLater(blob, later);
  if (j < 0) {
    ++tally->unmatched;
    return false;
  }
  const cv::Point2d travel = later.blobs[j].centre - blob.centre;
  const double distance = cv::norm(travel);
  if (distance < std::max(kLeastTravel, kLeastTravelShare * blob.length)) {
    ++tally->standing;
    if (tally->standingAt.size() < kStandingExamples)
      tally->standingAt.emplace_back(now.frame, blob.centre);
    return false;
  }
  const double along = (travel.x * std::cos(blob.axis) + travel.y * std::sin(blob.axis)) / distance;
  if (std::abs(along) < std::cos(kLargestTravelAngle)) {
    ++tally->sideways;
    return false;
  }
  // The axis gives the body's direction precisely; the travel only says which end leads.
  *sample = alignedSample(frameImage, now, i, along > 0 ? blob.axis : blob.axis + kPi, canvas);
  return true;
}

AnimalSample alignedSample(const cv::Mat& frameImage, const FrameBlobs& now, std::size_t i,
                           double heading, int canvas) {
  const Blob& blob = now.blobs[i];
  AnimalSample sample;
  sample.heading = heading;
  sample.frame = now.frame;
  sample.centre = blob.centre;
  sample.length = blob.length;
  sample.area = blob.area;
  // Only this blob's pixels: a neighbour within the canvas is no part of the animal.
  const cv::Rect reach = reachOf(now.labels, blob.centre, canvas);
  const cv::Mat own = now.labels(reach) == blob.label;
  const cv::Point2d offset(reach.x, reach.y);
  sample.mask = aligned(own, blob.centre - offset, heading, canvas);
  sample.colour = aligned(frameImage, blob.centre, heading, canvas);
  sample.lab = meanLab(sample.colour, sample.mask);
  return sample;
}

int sameAnimalLater(const Blob& blob, const FrameBlobs& later) {
  int found = -1;
  for (std::size_t j = 0; j < later.blobs.size(); ++j) {
    const Blob& other = later.blobs[j];
    if (cv::norm(other.centre - blob.centre) > blob.length) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(j);
  }
  if (found < 0) return -1;
  const double change = std::abs(later.blobs[found].area - blob.area) / blob.area;
  return change <= kAreaChange && !later.blobs[found].atEdge ? found : -1;
}
