#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "OverlayStamps.h"

namespace {

// Counts the pixels where two overlays differ (0: the same drawing).
int differingPixels(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  return cv::countNonZero(difference.reshape(1));
}

cv::Mat canvas() { return cv::Mat(60, 70, CV_8UC4, cv::Scalar(255, 0, 0, 0)); }

// A colour that changes with each line, so that the order of overwriting shows.
cv::Scalar colourFor(int i) {
  return cv::Scalar(i % 256, (7 * i) % 256, 255 - i % 200, 40 + i % 215);
}

// Copied lines overwrite the pixels cv::line does, in the same order, at every position: each
// residue of the start (the library's fixed point arithmetic must not care where a line lies),
// every short run and rise, each trail and box thickness, and lines that reach or cross the
// frame's edge or run longer than a copy is kept for (drawn by the library then).
TEST(OverlayStampsTest, LinesAreTheLibrarysLinesAnywhere) {
  struct Case {
    const char* name;
    int thickness;
    int longest;  // runs and rises from -longest to longest
  };
  const Case cases[] = {
      {"thin", 1, 6}, {"trail", 2, 6}, {"box", 3, 6}, {"thick", 8, 3}, {"long", 2, 70}};
  for (const Case& c : cases) {
    LineStamps stamps;
    cv::Mat copied = canvas();
    cv::Mat drawn = canvas();
    int i = 0;
    const int step = c.longest > 10 ? 23 : 1;
    for (int dy = -c.longest; dy <= c.longest; dy += step)
      for (int dx = -c.longest; dx <= c.longest; dx += step)
        for (const cv::Point start : {cv::Point(30 + dx % 5, 25 + dy % 3), cv::Point(31, 32),
                                      cv::Point(2, 40), cv::Point(67, 3), cv::Point(-4, 30)}) {
          const cv::Point end = start + cv::Point(dx, dy);
          stamps.draw(copied, start, end, colourFor(i), c.thickness);
          cv::line(drawn, start, end, colourFor(i), c.thickness, cv::LINE_8);
          ++i;
        }
    EXPECT_EQ(differingPixels(copied, drawn), 0) << c.name;
  }
}

// Rings copied at every centre residue and at the edges (drawn there), for the search ring's
// thickness and radii round the settings' values, even and odd.
TEST(OverlayStampsTest, RingsAreTheLibrarysRingsAnywhere) {
  for (const int radius : {0, 1, 5, 20, 21}) {
    for (const int thickness : {1, 3}) {
      const cv::Size frame(90, 80);
      const RingStamp ring(radius, thickness, frame);
      cv::Mat copied(frame, CV_8UC4, cv::Scalar(255, 0, 0, 0));
      cv::Mat drawn = copied.clone();
      int i = 0;
      for (int y = -3; y < frame.height + 3; y += 7)
        for (int x = -2; x < frame.width + 2; x += 5) {
          ring.draw(copied, cv::Point(x, y), colourFor(i));
          cv::circle(drawn, cv::Point(x, y), radius, colourFor(i), thickness, cv::LINE_8);
          ++i;
        }
      EXPECT_EQ(differingPixels(copied, drawn), 0)
          << "radius " << radius << ", thickness " << thickness;
    }
  }
}

// What a line or ring sets lies within the reach given for it, which the overlay's footprint
// relies on.
TEST(OverlayStampsTest, DrawingStaysWithinItsReach) {
  const cv::Mat empty(80, 80, CV_8UC4, cv::Scalar(255, 0, 0, 0));
  for (const int thickness : {1, 2, 3, 8}) {
    for (const cv::Point end : {cv::Point(40, 40), cv::Point(47, 35), cv::Point(20, 66)}) {
      cv::Mat drawn = empty.clone();
      cv::line(drawn, cv::Point(40, 40), end, cv::Scalar(1, 2, 3, 4), thickness, cv::LINE_8);
      const cv::Rect reach = lineReach(cv::Point(40, 40), end, thickness);
      drawn(reach).setTo(cv::Scalar(255, 0, 0, 0));
      EXPECT_EQ(differingPixels(drawn, empty), 0) << "thickness " << thickness << " to " << end;
    }
    const RingStamp ring(20, thickness, empty.size());
    cv::Mat drawn = empty.clone();
    ring.draw(drawn, cv::Point(40, 40), cv::Scalar(1, 2, 3, 4));
    drawn(ring.reach(cv::Point(40, 40))).setTo(cv::Scalar(255, 0, 0, 0));
    EXPECT_EQ(differingPixels(drawn, empty), 0) << "ring, thickness " << thickness;
  }
}

}  // namespace
