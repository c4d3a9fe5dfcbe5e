#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <unordered_map>
#include <vector>

// Copies of the overlay's lines and rings. Drawn with LINE_8 a line or ring overwrites a set of
// pixels that, inside the frame, depends only on its shape (run, rise and thickness; radius and
// thickness), not on where it lies. The overlay draws the same short trail steps and the same
// search ring many times a frame, so each shape is drawn once into a canvas of its own and its
// pixels copied after that; what reaches the frame's edge is drawn as before. Images are 8-bit
// with four channels.

// The pixels a line of thickness from a to b may set lie within this box.
cv::Rect lineReach(cv::Point a, cv::Point b, int thickness);

// cv::line(image, a, b, colour, thickness, cv::LINE_8), from shapes kept since the first use.
class LineStamps {
 public:
  void draw(cv::Mat& image, cv::Point a, cv::Point b, const cv::Scalar& colour, int thickness);

 private:
  // The pixels of a line from (0, 0) to run, or null when it is drawn instead.
  const std::vector<cv::Point>* shape(cv::Point run, int thickness);

  std::unordered_map<std::uint32_t, std::vector<cv::Point>> shapes_;
  std::size_t pixelsKept_ = 0;
};

// cv::circle(image, centre, radius, colour, thickness, cv::LINE_8) for one radius and thickness,
// on frames of one size.
class RingStamp {
 public:
  RingStamp(int radius, int thickness, cv::Size frame);

  // The pixels draw() may set.
  cv::Rect reach(cv::Point centre) const;
  void draw(cv::Mat& image, cv::Point centre, const cv::Scalar& colour) const;

 private:
  int radius_, thickness_, reach_;
  bool usable_ = false;
  std::vector<cv::Point> offsets_;
};
