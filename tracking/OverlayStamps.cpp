/*
 * Draws lines and rings by copying stored pixel offsets, and hands a shape to OpenCV when its box
 * leaves the image or no offsets are held for it. A shape is first drawn on a one-channel canvas
 * with a margin, and its set pixels are kept relative to the line's start or the ring's centre.
 * Line shapes collect as they are asked for, while a ring's offsets are made once, in its
 * constructor.
 */
#include "OverlayStamps.h"

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kLongestRun = 40;  // longer lines are rare: drawn
constexpr int kThickest = 8;
constexpr std::size_t kMostPixelsKept = 1 << 18;  // 2 MB of offsets a thread at most

cv::Vec4b pixelOf(const cv::Scalar& colour) {
  return cv::Vec4b(cv::saturate_cast<uchar>(colour[0]), cv::saturate_cast<uchar>(colour[1]),
                   cv::saturate_cast<uchar>(colour[2]), cv::saturate_cast<uchar>(colour[3]));
}

bool inside(const cv::Rect& area, const cv::Mat& image) {
  return (area & cv::Rect(0, 0, image.cols, image.rows)) == area;
}

// The pixels set on canvas, relative to origin; none when one lies on the canvas's edge, where
// the shape might have been cut.
std::vector<cv::Point> setPixels(const cv::Mat& canvas, cv::Point origin) {
  // An empty result doubles as the mark of an unusable shape, which both callers turn into direct
  // drawing.
  std::vector<cv::Point> pixels;
  for (int y = 0; y < canvas.rows; ++y)
    for (int x = 0; x < canvas.cols; ++x)
      if (canvas.at<uchar>(y, x)) {
        if (x == 0 || y == 0 || x == canvas.cols - 1 || y == canvas.rows - 1) return {};
        pixels.emplace_back(x - origin.x, y - origin.y);
      }
  return pixels;
}

}  // namespace

cv::Rect lineReach(cv::Point a, cv::Point b, int thickness) {
  // From (10, 5) to (4, 9) with thickness 2 the margin is 4, so the box covers columns 0 to 14 and
  // rows 1 to 13.
  const int margin = thickness + 2;
  return cv::Rect(std::min(a.x, b.x) - margin, std::min(a.y, b.y) - margin,
                  std::abs(a.x - b.x) + 2 * margin + 1, std::abs(a.y - b.y) + 2 * margin + 1);
}

void LineStamps::draw(cv::Mat& image, cv::Point a, cv::Point b, const cv::Scalar& colour,
                      int thickness) {
  // The pixel writes below have no bounds check, so the whole box must lie inside the image first.
  const std::vector<cv::Point>* pixels =
      inside(lineReach(a, b, thickness), image) ? shape(b - a, thickness) : nullptr;
  if (!pixels) {
    cv::line(image, a, b, colour, thickness, cv::LINE_8);
    return;
  }
  const cv::Vec4b pixel = pixelOf(colour);
  for (const cv::Point& offset : *pixels)
    image.ptr<cv::Vec4b>(a.y + offset.y)[a.x + offset.x] = pixel;
}

const std::vector<cv::Point>* LineStamps::shape(cv::Point run, int thickness) {
  if (std::abs(run.x) > kLongestRun || std::abs(run.y) > kLongestRun || thickness < 1 ||
      thickness > kThickest)
    return nullptr;
  // The shifted run parts are 0 to 80 and fit 7 bits, and thickness fits the low 4, so no two
  // shapes share a key. Raising kThickest above 15 would break this.
  const std::uint32_t key = (std::uint32_t(run.x + kLongestRun) << 16) |
                            (std::uint32_t(run.y + kLongestRun) << 4) | std::uint32_t(thickness);
  auto found = shapes_.find(key);
  if (found == shapes_.end()) {
    // Clearing comes before the insertion, so the returned pointer holds at least until the next
    // call.
    if (pixelsKept_ >= kMostPixelsKept) {
      shapes_.clear();
      pixelsKept_ = 0;
    }
    const cv::Rect area = lineReach(cv::Point(0, 0), run, thickness);
    cv::Mat canvas(area.size(), CV_8UC1, cv::Scalar(0));
    const cv::Point start = -area.tl();
    cv::line(canvas, start, start + run, cv::Scalar(255), thickness, cv::LINE_8);
    found = shapes_.emplace(key, setPixels(canvas, start)).first;
    pixelsKept_ += found->second.size();
  }
  return found->second.empty() ? nullptr : &found->second;
}

// Radius 10 and thickness 2 give a reach of 14, so the frame must measure at least 29 pixels each
// way; otherwise usable_ stays false.
RingStamp::RingStamp(int radius, int thickness, cv::Size frame)
    : radius_(radius), thickness_(thickness), reach_(radius + thickness + 2) {
  // A ring wider than the frame never fits: not worth a canvas.
  if (radius < 0 || thickness < 1 || 2 * reach_ + 1 > std::min(frame.width, frame.height)) return;
  cv::Mat canvas(2 * reach_ + 1, 2 * reach_ + 1, CV_8UC1, cv::Scalar(0));
  cv::circle(canvas, cv::Point(reach_, reach_), radius, cv::Scalar(255), thickness, cv::LINE_8);
  offsets_ = setPixels(canvas, cv::Point(reach_, reach_));
  usable_ = !offsets_.empty();
}

cv::Rect RingStamp::reach(cv::Point centre) const {
  return cv::Rect(centre.x - reach_, centre.y - reach_, 2 * reach_ + 1, 2 * reach_ + 1);
}

void RingStamp::draw(cv::Mat& image, cv::Point centre, const cv::Scalar& colour) const {
  if (!usable_ || !inside(reach(centre), image)) {
    cv::circle(image, centre, radius_, colour, thickness_, cv::LINE_8);
    return;
  }
  const cv::Vec4b pixel = pixelOf(colour);
  for (const cv::Point& offset : offsets_)
    image.ptr<cv::Vec4b>(centre.y + offset.y)[centre.x + offset.x] = pixel;
}
